#include "format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pc {

namespace {

using Conversion = Formatter::Conversion;

// Parses one conversion after its '%'; false for one we leave to the C
// library. A '*' is noted, and read from the arguments when formatting.
bool parse(const char*& p, Conversion& s) {
  for (;; ++p) {
    if (*p == '-') s.left = true;
    else if (*p == '+') s.plus = true;
    else if (*p == ' ') s.space = true;
    else if (*p == '#') s.alt = true;
    else if (*p == '0') s.zero = true;
    else break;
  }
  if (*p == '*') {
    s.width = Conversion::kFromArgs;
    ++p;
  } else {
    while (*p >= '0' && *p <= '9') {
      s.width = s.width * 10 + (*p++ - '0');
      if (s.width > 4096) return false;
    }
  }
  if (*p == '.') {
    ++p;
    s.precision = 0;
    if (*p == '*') {
      s.precision = Conversion::kFromArgs;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        s.precision = s.precision * 10 + (*p++ - '0');
        if (s.precision > 4096) return false;
      }
    }
  }
  if (*p == 'h') {
    ++p;
    s.length = Conversion::h;
    if (*p == 'h') ++p, s.length = Conversion::hh;
  } else if (*p == 'l') {
    ++p;
    s.length = Conversion::l;
    if (*p == 'l') ++p, s.length = Conversion::ll;
  }
  s.conv = *p;
  switch (s.conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': case 's': case '%': break;
    default: return false;
  }
  ++p;
  s.count = (s.conv == 'u' || s.conv == 'x' || s.conv == 'X') && !s.alt && !s.left && s.precision == -1;
  return true;
}

// A width or precision of '*', read where the conversion stands. A negative
// width is a left-justified one; a negative precision is none. False for
// one too wide for us.
bool resolve(Conversion& s, std::va_list& args) {
  if (s.width == Conversion::kFromArgs) {
    const int w = va_arg(args, int);
    if (w < -4096 || w > 4096) return false;
    s.left = s.left || w < 0;
    s.count = s.count && !s.left;
    s.width = w < 0 ? -w : w;
  }
  if (s.precision == Conversion::kFromArgs) {
    s.precision = va_arg(args, int);
    if (s.precision > 4096) return false;
    if (s.precision < 0) s.precision = -1;
  }
  return true;
}

// "00" to "FF" (and "ff"), and "00" to "99": a count's digits two at a time.
struct HexPairs {
  char upper[512], lower[512];
  constexpr HexPairs() : upper(), lower() {
    for (int i = 0; i < 256; ++i) {
      upper[2 * i] = "0123456789ABCDEF"[i >> 4];
      upper[2 * i + 1] = "0123456789ABCDEF"[i & 15];
      lower[2 * i] = "0123456789abcdef"[i >> 4];
      lower[2 * i + 1] = "0123456789abcdef"[i & 15];
    }
  }
};
constexpr HexPairs kHexPairs;
struct DecimalPairs {
  char digits[200];
  constexpr DecimalPairs() : digits() {
    for (int i = 0; i < 100; ++i) {
      digits[2 * i] = static_cast<char>('0' + i / 10);
      digits[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DecimalPairs kDecimalPairs;

char* fill_with(char* to, int n, char c) {
  for (; n > 0; --n) *to++ = c;
  return to;
}

// A conversion's argument, read from the list once (an unsigned one in
// take_unsigned); the conversions are given its value.
Formatter::Arg take(const Conversion& s, std::va_list& args) {
  Formatter::Arg a{};
  switch (s.conv) {
    case 'c': a.u = static_cast<unsigned char>(va_arg(args, int)); break;
    case 's': a.text = va_arg(args, const char*); break;
    case 'd': case 'i':
      switch (s.length) {
        case Conversion::none: a.i = va_arg(args, int); break;
        case Conversion::h: a.i = static_cast<short>(va_arg(args, int)); break;
        case Conversion::hh: a.i = static_cast<signed char>(va_arg(args, int)); break;
        case Conversion::l: a.i = va_arg(args, long); break;
        case Conversion::ll: a.i = va_arg(args, long long); break;
      }
      break;
    case '%': break;
    default: a.u = Formatter::take_unsigned(s, args); break;
  }
  return a;
}

}  // namespace

Formatter::Formatter() : text_(256, '\0') {}

void Formatter::grow(std::size_t n) { text_.resize(std::max(2 * text_.size(), used_ + n)); }

void Formatter::append(const char* p, std::size_t n) {
  if (n > 0) std::memcpy(room(n), p, n);
}

void Formatter::append(std::size_t n, char c) {
  if (n > 0) std::memset(room(n), c, n);
}

void Formatter::compile(const char* fmt) {
  fmt_at_ = fmt;
  fmt_ = fmt;
  pieces_.clear();
  ours_ = true;
  just_a_count_ = false;
  counted_ = false;
  const char* const begin = fmt_.c_str();
  const char* p = begin;
  while (*p) {
    Piece piece;
    piece.literal_at = static_cast<std::size_t>(p - begin);
    const char* run = std::strchr(p, '%');
    if (!run) {
      piece.literal_length = std::strlen(p);
      pieces_.push_back(piece);
      break;
    }
    piece.literal_length = static_cast<std::size_t>(run - p);
    p = run + 1;
    if (!parse(p, piece.conversion)) {
      ours_ = false;
      return;
    }
    pieces_.push_back(piece);
  }
  just_a_count_ = pieces_.size() == 1 && pieces_.front().literal_length == 0 &&
                  pieces_.front().conversion.count && pieces_.front().conversion.width != Conversion::kFromArgs;
}

std::string_view Formatter::format_any(const char* fmt, std::va_list& args) {
  // The format kept from the last call serves again when it is at the same
  // place with the same text.
  if (fmt != fmt_at_ || !is_kept(fmt)) compile(fmt);
  if (!ours_) return fallback(fmt, args);
  if (just_a_count_) return next_count(args);
  counted_ = false;
  used_ = 0;
  // A copy: a width too wide for us, met half way, starts again from the
  // first argument in the C library.
  std::va_list ap;
  va_copy(ap, args);
  for (const Piece& piece : pieces_) {
    if (piece.literal_length > 0) append(fmt_.data() + piece.literal_at, piece.literal_length);
    if (piece.conversion.conv == 0) continue;
    // The parsed conversion serves as it is unless the arguments give its
    // width or precision.
    const Conversion* s = &piece.conversion;
    Conversion resolved;
    if (s->width == Conversion::kFromArgs || s->precision == Conversion::kFromArgs) {
      resolved = *s;
      if (!resolve(resolved, ap)) {
        va_end(ap);
        return fallback(fmt, args);
      }
      s = &resolved;
    }
    convert(*s, take(*s, ap));
  }
  va_end(ap);
  return {text_.data(), used_};
}

void Formatter::convert(const Conversion& s, Arg arg) {
  switch (s.conv) {
    case '%': append(1, '%'); break;
    case 'c': {
      const int fill = s.width > 1 ? s.width - 1 : 0;
      if (!s.left) append(static_cast<std::size_t>(fill), ' ');
      append(1, static_cast<char>(arg.u));
      if (s.left) append(static_cast<std::size_t>(fill), ' ');
      break;
    }
    case 's': {
      const char* str = arg.text ? arg.text : "(null)";
      std::size_t len = s.precision < 0 ? std::strlen(str) : strnlen(str, static_cast<std::size_t>(s.precision));
      const int fill = s.width > static_cast<int>(len) ? s.width - static_cast<int>(len) : 0;
      if (!s.left) append(static_cast<std::size_t>(fill), ' ');
      append(str, len);
      if (s.left) append(static_cast<std::size_t>(fill), ' ');
      break;
    }
    default:
      if (s.count) count(s, arg.u);
      else integer(s, arg);
      break;
  }
}

void Formatter::count(const Conversion& s, unsigned long long value) {
  const bool hex = s.conv != 'u';
  int n = 1;
  if (hex) {
    if (value != 0) n = (64 - __builtin_clzll(value) + 3) / 4;
  } else {
    for (unsigned long long v = value; v >= 10; v /= 10) ++n;
  }
  const int fill = s.width > n ? s.width - n : 0;
  char* to = fill_with(room(static_cast<std::size_t>(fill + n)), fill, s.zero ? '0' : ' ') + n;
  // Two digits at a time, from the last pair back.
  if (hex) {
    const char* pairs = s.conv == 'X' ? kHexPairs.upper : kHexPairs.lower;
    for (; n >= 2; n -= 2, value >>= 8) std::memcpy(to -= 2, pairs + 2 * (value & 0xFF), 2);
    if (n == 1) *--to = pairs[2 * value + 1];
  } else {
    for (; n >= 2; n -= 2, value /= 100) std::memcpy(to -= 2, kDecimalPairs.digits + 2 * (value % 100), 2);
    if (n == 1) *--to = static_cast<char>('0' + value);
  }
}

void Formatter::integer(const Conversion& s, Arg arg) {
  const bool is_signed = s.conv == 'd' || s.conv == 'i';
  const bool negative = is_signed && arg.i < 0;
  const unsigned long long magnitude =
      !is_signed ? arg.u
      : negative ? 0ull - static_cast<unsigned long long>(arg.i)
                 : static_cast<unsigned long long>(arg.i);
  // How many digits, so that they can be written straight into place,
  // from the last one back.
  const bool hex = s.conv == 'x' || s.conv == 'X';
  const unsigned shift = hex ? 4 : s.conv == 'o' ? 3 : 0;
  int n = 0;
  if (shift != 0) {
    const int bits = magnitude == 0 ? 0 : 64 - __builtin_clzll(magnitude);
    n = hex ? (bits + 3) / 4 : (bits + 2) / 3;
  } else {
    for (unsigned long long m = magnitude; m != 0; m /= 10) ++n;
  }
  // At least `precision` digits; none for a zero with precision 0.
  const int min_digits = s.precision < 0 ? 1 : s.precision;
  int zeros = min_digits > n ? min_digits - n : 0;
  // '#' with 'o': the first digit is a 0 (the leading digit of a non-zero
  // number never is).
  if (s.alt && s.conv == 'o' && zeros == 0) zeros = 1;
  char prefix[3];
  int prefix_length = 0;
  if (negative) prefix[prefix_length++] = '-';
  else if (is_signed && s.plus) prefix[prefix_length++] = '+';
  else if (is_signed && s.space) prefix[prefix_length++] = ' ';
  if (s.alt && hex && magnitude != 0) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = s.conv;
  }
  const int body = prefix_length + zeros + n;
  const int fill = s.width > body ? s.width - body : 0;
  const bool zero_fill = !s.left && s.zero && s.precision < 0;
  if (zero_fill) zeros += fill;
  const int spaces = zero_fill ? 0 : fill;
  // All of it goes straight into the text: a count shows on every byte.
  char* to = room(static_cast<std::size_t>(spaces + prefix_length + zeros + n));
  if (!s.left) to = fill_with(to, spaces, ' ');
  for (int i = 0; i < prefix_length; ++i) *to++ = prefix[i];
  to = fill_with(to, zeros, '0');
  // Each base with its own loop: shifts for 16 and 8, a constant divisor
  // for 10, so no digit costs a real division.
  char* const digits_end = to + n;
  to = digits_end;
  if (hex) {
    const char* digits = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    for (unsigned long long m = magnitude; m != 0; m >>= 4) *--to = digits[m & 15];
  } else if (shift == 3) {
    for (unsigned long long m = magnitude; m != 0; m >>= 3) *--to = static_cast<char>('0' + (m & 7));
  } else {
    for (unsigned long long m = magnitude; m != 0; m /= 10) *--to = static_cast<char>('0' + m % 10);
  }
  if (s.left) fill_with(digits_end, spaces, ' ');
}

std::string_view Formatter::fallback(const char* fmt, std::va_list& args) {
  counted_ = false;
  std::va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, sizing);
  va_end(sizing);
  if (length <= 0) return {};
  const auto n = static_cast<std::size_t>(length);
  if (text_.size() < n + 1) text_.resize(n + 1);
  std::va_list ap;
  va_copy(ap, args);
  std::vsnprintf(text_.data(), n + 1, fmt, ap);
  va_end(ap);
  used_ = n;
  return {text_.data(), n};
}

}  // namespace pc
