#include "format.h"

#include <cstdio>
#include <cstring>

namespace pc {

namespace {

struct Conversion {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  enum { none, h, hh, l, ll } length = none;
  char conv = 0;
};

// Parses one conversion after its '%'; false for one we leave to the C
// library. `args` is read for '*' widths.
bool parse(const char*& p, Conversion& s, std::va_list& args) {
  for (;; ++p) {
    if (*p == '-') s.left = true;
    else if (*p == '+') s.plus = true;
    else if (*p == ' ') s.space = true;
    else if (*p == '#') s.alt = true;
    else if (*p == '0') s.zero = true;
    else break;
  }
  if (*p == '*') {
    s.width = va_arg(args, int);
    if (s.width < 0) {
      s.left = true;
      s.width = -s.width;
    }
    ++p;
  } else {
    while (*p >= '0' && *p <= '9') s.width = s.width * 10 + (*p++ - '0');
  }
  if (*p == '.') {
    ++p;
    s.precision = 0;
    if (*p == '*') {
      s.precision = va_arg(args, int);
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') s.precision = s.precision * 10 + (*p++ - '0');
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
  if (s.width > 4096 || s.precision > 4096) return false;
  ++p;
  return true;
}

// Collects the text on the stack and hands it to the string once: most
// output is a few dozen characters.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) { out_.clear(); }
  void append(const char* text, std::size_t n) {
    if (n > sizeof buf_ - used_) spill();
    if (n > sizeof buf_) {
      out_.append(text, n);
      return;
    }
    std::memcpy(buf_ + used_, text, n);
    used_ += n;
  }
  void append(std::size_t n, char c) {
    if (n > sizeof buf_ - used_) spill();
    if (n > sizeof buf_) {
      out_.append(n, c);
      return;
    }
    std::memset(buf_ + used_, c, n);
    used_ += n;
  }
  void push(char c) { append(&c, 1); }
  void finish() { spill(); }
  void clear() {
    out_.clear();
    used_ = 0;
  }

 private:
  void spill() {
    out_.append(buf_, used_);
    used_ = 0;
  }
  std::string& out_;
  char buf_[256];
  std::size_t used_ = 0;
};

void pad(Sink& out, int n, char c) {
  if (n > 0) out.append(static_cast<std::size_t>(n), c);
}

void integer(Sink& out, const Conversion& s, std::va_list& args) {
  const bool is_signed = s.conv == 'd' || s.conv == 'i';
  unsigned long long magnitude = 0;
  bool negative = false;
  if (is_signed) {
    long long v = 0;
    switch (s.length) {
      case Conversion::none: v = va_arg(args, int); break;
      case Conversion::h: v = static_cast<short>(va_arg(args, int)); break;
      case Conversion::hh: v = static_cast<signed char>(va_arg(args, int)); break;
      case Conversion::l: v = va_arg(args, long); break;
      case Conversion::ll: v = va_arg(args, long long); break;
    }
    negative = v < 0;
    magnitude = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  } else {
    switch (s.length) {
      case Conversion::none: magnitude = va_arg(args, unsigned); break;
      case Conversion::h: magnitude = static_cast<unsigned short>(va_arg(args, unsigned)); break;
      case Conversion::hh: magnitude = static_cast<unsigned char>(va_arg(args, unsigned)); break;
      case Conversion::l: magnitude = va_arg(args, unsigned long); break;
      case Conversion::ll: magnitude = va_arg(args, unsigned long long); break;
    }
  }
  const unsigned base = (s.conv == 'x' || s.conv == 'X') ? 16 : s.conv == 'o' ? 8 : 10;
  const char* digits = s.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char buf[32];
  int n = 0;
  // Each base with its own loop: shifts for 16 and 8, a constant divisor for
  // 10, so no digit costs a real division.
  if (base == 16) {
    for (unsigned long long m = magnitude; m != 0; m >>= 4) buf[n++] = digits[m & 15];
  } else if (base == 8) {
    for (unsigned long long m = magnitude; m != 0; m >>= 3) buf[n++] = digits[m & 7];
  } else {
    for (unsigned long long m = magnitude; m != 0; m /= 10) buf[n++] = digits[m % 10];
  }
  // The digits: at least `precision` of them; none for a zero with precision 0.
  int min_digits = s.precision < 0 ? 1 : s.precision;
  int zeros = min_digits > n ? min_digits - n : 0;
  if (s.alt && base == 8 && zeros == 0 && (n == 0 || buf[n - 1] != '0')) zeros = 1;
  char prefix[3];
  int prefix_length = 0;
  if (negative) prefix[prefix_length++] = '-';
  else if (is_signed && s.plus) prefix[prefix_length++] = '+';
  else if (is_signed && s.space) prefix[prefix_length++] = ' ';
  if (s.alt && base == 16 && magnitude != 0) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = s.conv == 'X' ? 'X' : 'x';
  }
  const int body = prefix_length + zeros + n;
  const int fill = s.width > body ? s.width - body : 0;
  const bool zero_fill = !s.left && s.zero && s.precision < 0;
  if (!s.left && !zero_fill) pad(out, fill, ' ');
  out.append(prefix, static_cast<std::size_t>(prefix_length));
  if (zero_fill) pad(out, fill, '0');
  pad(out, zeros, '0');
  char forward[32];
  for (int i = 0; i < n; ++i) forward[i] = buf[n - 1 - i];
  out.append(forward, static_cast<std::size_t>(n));
  if (s.left) pad(out, fill, ' ');
}

}  // namespace

void format(std::string& text, const char* fmt, std::va_list args) {
  std::va_list original, ap;
  va_copy(original, args);
  va_copy(ap, args);
  Sink out(text);
  const char* p = fmt;
  bool ours = true;
  while (*p) {
    const char* run = std::strchr(p, '%');
    if (!run) {
      out.append(p, std::strlen(p));
      break;
    }
    out.append(p, static_cast<std::size_t>(run - p));
    p = run + 1;
    Conversion s;
    if (!parse(p, s, ap)) {
      ours = false;
      break;
    }
    switch (s.conv) {
      case '%': out.push('%'); break;
      case 'c': {
        const int fill = s.width > 1 ? s.width - 1 : 0;
        if (!s.left) pad(out, fill, ' ');
        out.push(static_cast<char>(va_arg(ap, int)));
        if (s.left) pad(out, fill, ' ');
        break;
      }
      case 's': {
        const char* str = va_arg(ap, const char*);
        if (!str) str = "(null)";
        std::size_t len = s.precision < 0 ? std::strlen(str) : strnlen(str, static_cast<std::size_t>(s.precision));
        const int fill = s.width > static_cast<int>(len) ? s.width - static_cast<int>(len) : 0;
        if (!s.left) pad(out, fill, ' ');
        out.append(str, len);
        if (s.left) pad(out, fill, ' ');
        break;
      }
      default: integer(out, s, ap); break;
    }
  }
  va_end(ap);
  out.finish();
  if (!ours) {
    std::va_list sizing;
    va_copy(sizing, original);
    const int length = std::vsnprintf(nullptr, 0, fmt, sizing);
    va_end(sizing);
    text.clear();
    if (length > 0) {
      text.resize(static_cast<std::size_t>(length) + 1);
      std::vsnprintf(text.data(), text.size(), fmt, original);
      text.resize(static_cast<std::size_t>(length));
    }
  }
  va_end(original);
}

}  // namespace pc
