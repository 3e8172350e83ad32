/*
 * On construction, asks iconv about each of the 256 byte values and fills three tables from the
 * answers: wide character, UTF-8 text, and code point back to byte. Lookups afterwards read only
 * these tables. A byte without a printable character is a space in the first two and has no entry
 * in the third.
 */
#include "platform/linux/terminal/cp850.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace linux_host {
namespace {

// An iconv descriptor that closes itself.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    // A throw here skips the destructor, so iconv_close never gets the failed descriptor.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to + ": " +
                               std::strerror(errno));
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The code point of one CP850 byte, or nullopt when iconv has none.
  std::optional<char32_t> convert(std::uint8_t byte) {
    char in = static_cast<char>(byte);
    char32_t out = 0;
    char* in_ptr = &in;
    std::size_t in_left = 1;
    char* out_ptr = reinterpret_cast<char*>(&out);
    std::size_t out_left = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh state for every byte
    // The one input byte must fill all four bytes of out; anything less counts as no character.
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) ||
        out_left != 0) {
      return std::nullopt;
    }
    return out;
  }

 private:
  iconv_t cd_;
};

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

// For example U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string to_utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

Cp850::Cp850() {
  // UTF-32 in the machine's byte order is the code point itself.
  Converter to_unicode(std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE", "CP850");
  // An int, since a uint8_t would wrap after 255 and never reach 256.
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<std::uint8_t>(b);
    std::optional<char32_t> c = to_unicode.convert(byte);
    bool printable = c && !is_control(*c);
    char32_t shown = printable ? *c : U' ';
    glyphs_[byte] = static_cast<wchar_t>(shown);
    utf8_[byte] = to_utf8(shown);
    // Blanked bytes stay out: emplace keeps the first entry, so byte 0x00 would otherwise claim
    // the space from 0x20.
    if (printable) bytes_.emplace(*c, byte);
  }
}

std::optional<std::uint8_t> Cp850::byte_of(char32_t character) const {
  auto it = bytes_.find(character);
  if (it == bytes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace linux_host
