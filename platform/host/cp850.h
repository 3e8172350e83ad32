// Code page 850, the PC's character set, against Unicode: what each screen
// byte looks like on a Unicode terminal or console, and which byte a typed
// character is. One table for both OS halves and the unattended operator;
// each half's tests hold it against its system's own code page 850 (iconv,
// MultiByteToWideChar), so it is not taken on trust, and no host needs one
// to start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

class Cp850 {
 public:
  Cp850();

  // Whether the byte has a printable form in Unicode: the control codes
  // (0x00-0x1F, 0x7F) have none.
  static bool printable(std::uint8_t byte) { return byte >= 0x20 && byte != 0x7F; }
  // The character to draw for a screen byte; a control code shows as a
  // blank.
  wchar_t glyph(std::uint8_t byte) const { return glyphs_[byte]; }
  // The same glyph in UTF-8.
  std::string_view utf8(std::uint8_t byte) const { return {utf8_[byte].data(), utf8_size_[byte]}; }
  // The byte of a typed printable character, if CP850 has it.
  std::optional<std::uint8_t> byte_of(char32_t character) const;

 private:
  std::array<wchar_t, 256> glyphs_{};
  std::array<std::array<char, 3>, 256> utf8_{};
  std::array<std::uint8_t, 256> utf8_size_{};
};

}  // namespace host
