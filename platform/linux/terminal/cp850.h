// Code page 850, the PC's character set, against Unicode: what each screen
// byte looks like on a Unicode terminal, and which byte a typed character is.
// The tables come from the C library's iconv once at start, so there is no
// hand-typed table to get wrong.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace linux_host {

class Cp850 {
 public:
  // Throws std::runtime_error when iconv knows no CP850.
  Cp850();

  // The character to draw for a screen byte. The control codes (0x00-0x1F,
  // 0x7F) have no printable form in Unicode and show as a blank.
  wchar_t glyph(std::uint8_t byte) const { return glyphs_[byte]; }
  // The same glyph in UTF-8.
  const std::string& utf8(std::uint8_t byte) const { return utf8_[byte]; }
  // The byte of a typed printable character, if CP850 has it.
  std::optional<std::uint8_t> byte_of(char32_t character) const;

 private:
  std::array<wchar_t, 256> glyphs_{};
  std::array<std::string, 256> utf8_;
  std::unordered_map<char32_t, std::uint8_t> bytes_;
};

// UTF-8 of one code point.
std::string to_utf8(char32_t c);

}  // namespace linux_host
