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
  std::string_view format(const char* fmt, std::va_list& args) __attribute__((format(printf, 2, 0)));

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

 private:
  // Parses `fmt` into pieces_, kept for as long as the program goes on
  // using it.
  void compile(const char* fmt);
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
  bool step(const Conversion& s);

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
