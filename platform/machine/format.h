// The printf conversions of the PC's console output (cprintf and the
// console's standard output). The console formats on every byte a capture
// shows, so the conversions the program uses are done here directly, from a
// format parsed once and kept while the program goes on using it; anything
// else (floating point, %n, unusual lengths) goes to the C library's
// vsnprintf, and so gives the same text either way.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

class Formatter {
 public:
  Formatter();

  // The text of `fmt` with `args`, the caller's own list, which it reads;
  // it stays valid until the next call.
  std::string_view format(const char* fmt, std::va_list& args) __attribute__((format(printf, 2, 0))) {
    // The count a capture shows on every byte takes the short way, inline.
    if (just_a_count_ && fmt == fmt_at_ && is_kept(fmt)) return next_count(args);
    return format_any(fmt, args);
  }

  // One conversion of a parsed format.
  struct Conversion {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;       // kFromArgs: an int argument gives it
    int precision = -1;  // none; kFromArgs: an int argument gives it
    enum { none, h, hh, l, ll } length = none;
    char conv = 0;
    // An unsigned decimal or hexadecimal number with at most a width and
    // the '0' flag: a count, as a capture shows on every byte.
    bool count = false;
    static constexpr int kFromArgs = -2;
  };
  // A run of literal text (into the kept format text), then a conversion
  // unless conv is 0.
  struct Piece {
    std::size_t literal_at = 0, literal_length = 0;
    Conversion conversion;
  };
  // A conversion's argument, read once: a character or an unsigned number
  // in u, a signed one in i, a string in text.
  union Arg {
    unsigned long long u;
    long long i;
    const char* text;
  };

  // An unsigned argument of length `length`, read from the list in this one
  // place. A list handed on by value and read there would leave the
  // caller's unmoved on hosts whose va_list is a structure or an array, so
  // the caller's list itself comes all the way down by reference, from the
  // va_start of cprintf.
  static unsigned long long take_unsigned(const Conversion& s, std::va_list& args) {
    // A long first, as a count most often is, with a test the processor
    // predicts better than a table jump.
    if (s.length == Conversion::l) return va_arg(args, unsigned long);
    switch (s.length) {
      case Conversion::none: return va_arg(args, unsigned);
      case Conversion::h: return static_cast<unsigned short>(va_arg(args, unsigned));
      case Conversion::hh: return static_cast<unsigned char>(va_arg(args, unsigned));
      case Conversion::l: return va_arg(args, unsigned long);
      case Conversion::ll: return va_arg(args, unsigned long long);
    }
    return 0;
  }

 private:
  // Parses `fmt` into pieces_, kept for as long as the program goes on
  // using it.
  void compile(const char* fmt);
  // Whether `fmt` still reads the kept format (a program may write a
  // buffer over between two calls). Each character that matched is not
  // the end of `fmt`, so the next one may be read; a format is a few
  // characters, and a loop costs less than the C library's setting up for
  // long strings.
  bool is_kept(const char* fmt) const {
    const char* const kept = fmt_.data();
    const std::size_t n = fmt_.size();
    for (std::size_t i = 0; i < n; ++i)
      if (fmt[i] != kept[i]) return false;
    return fmt[n] == '\0';
  }
  std::string_view format_any(const char* fmt, std::va_list& args);
  // The kept format when it is one count and nothing else: most often the
  // last one plus one, which moves its last digits on. Its one argument is
  // read straight from the list we were given (a copy made here would cost
  // more than all the rest: its stores cannot be read back at once).
  std::string_view next_count(std::va_list& args) {
    const Conversion& s = pieces_.front().conversion;
    const unsigned long long value = take_unsigned(s, args);
    if (!(counted_ && value == last_count_ + 1 && step(s))) {
      used_ = 0;
      count(s, value);
    }
    counted_ = true;
    last_count_ = value;
    return {text_.data(), used_};
  }
  std::string_view fallback(const char* fmt, std::va_list& args);

  // The text appended at used_; text_ grows as needed and never shrinks.
  char* room(std::size_t n) {  // n more characters, to be written
    if (n > text_.size() - used_) grow(n);
    char* to = text_.data() + used_;
    used_ += n;
    return to;
  }
  void grow(std::size_t n);
  void append(const char* p, std::size_t n);
  void append(std::size_t n, char c);
  void convert(const Conversion& s, Arg arg);
  void integer(const Conversion& s, Arg arg);
  void count(const Conversion& s, unsigned long long value);
  // The text of the last count moved on by one; false when that needs more
  // than its digits (a new digit, a wrap): then it is written afresh.
  bool step(const Conversion& s) {
    // From the last digit back, as long as a digit carries. Zeros of
    // padding are digits like any other; a carry out of the first character
    // or into a space of padding means one digit more, written afresh. On a
    // pointer of its own: a char written through text_ could be any of our
    // members, which the loop would then read again on every digit.
    const char nine_next = s.conv == 'X' ? 'A' : 'a';
    const char last = s.conv == 'u' ? '9' : s.conv == 'X' ? 'F' : 'f';
    char* const text = text_.data();
    for (std::size_t i = used_; i-- > 0;) {
      char& c = text[i];
      if (c == last) {
        c = '0';
        continue;
      }
      if (c == '9') c = nine_next;
      else if ((c >= '0' && c < '9') || (c >= 'A' && c < 'F') || (c >= 'a' && c < 'f')) ++c;
      else break;  // a space of padding
      return true;
    }
    return false;
  }

  const char* fmt_at_ = nullptr;  // where the kept format was read from
  std::string fmt_;               // its text, to tell a reused buffer apart
  std::vector<Piece> pieces_;
  bool ours_ = true;              // every conversion of it is one of ours
  bool just_a_count_ = false;     // it is one count and nothing else
  std::string text_;
  std::size_t used_ = 0;
  // text_ holds the count last_count_ of the kept format.
  bool counted_ = false;
  unsigned long long last_count_ = 0;
};

}  // namespace pc
