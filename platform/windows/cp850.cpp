/*
 * One pass over the 256 byte values fills both tables, which are only read afterwards: every byte
 * gets a glyph, but a character may have no byte.
 */
#include "platform/windows/cp850.h"

#include <windows.h>

#include <stdexcept>

namespace windows {
namespace {

bool is_control(wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

Cp850::Cp850() {
  for (int b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    wchar_t out = 0;
    // MB_ERR_INVALID_CHARS: a byte the code page lacks fails instead of
    // becoming a default character.
    const int n = MultiByteToWideChar(850, MB_ERR_INVALID_CHARS, &in, 1, &out, 1);
    // Any other failure means just this byte has no character, and it becomes a blank.
    if (n == 0 && GetLastError() == ERROR_INVALID_PARAMETER) {
      throw std::runtime_error("the system has no code page 850");
    }
    const auto byte = static_cast<std::uint8_t>(b);
    const bool printable = n == 1 && !is_control(out);
    glyphs_[byte] = printable ? out : L' ';
    // Blanked bytes stay out, so a typed space gives 32, never a control code such as 7.
    if (printable) bytes_.emplace(out, byte);
  }
}

std::optional<std::uint8_t> Cp850::byte_of(wchar_t character) const {
  auto it = bytes_.find(character);
  if (it == bytes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace windows
