// Code page 850, the PC's character set, against the console's Unicode: the
// glyph of each screen byte and the byte of a typed character. The tables
// come from the system's own code page 850 (MultiByteToWideChar) once at
// start, as the Linux edge takes them from iconv; the control codes have no
// printable form and show as a blank.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace windows {

class Cp850 {
 public:
  // Throws std::runtime_error when the system has no code page 850.
  Cp850();

  wchar_t glyph(std::uint8_t byte) const { return glyphs_[byte]; }
  // The byte of a typed printable character, if CP850 has it.
  std::optional<std::uint8_t> byte_of(wchar_t character) const;

 private:
  std::array<wchar_t, 256> glyphs_{};
  std::unordered_map<wchar_t, std::uint8_t> bytes_;
};

}  // namespace windows
