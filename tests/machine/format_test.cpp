// The console's own conversions must give exactly what the C library gives.
#include "platform/machine/format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// One formatter for every case, as the console has: each format must come
// out right whatever was formatted before it.
pc::Formatter formatter;

__attribute__((format(printf, 1, 2))) std::string ours(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::string out(formatter.format(fmt, args));
  va_end(args);
  return out;
}

__attribute__((format(printf, 1, 2))) std::string libc(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::va_list sizing;
  va_copy(sizing, args);
  std::string buf(static_cast<std::size_t>(std::vsnprintf(nullptr, 0, fmt, sizing)) + 1, '\0');
  va_end(sizing);
  std::vsnprintf(buf.data(), buf.size(), fmt, args);
  va_end(args);
  buf.pop_back();
  return buf;
}

#define SAME(...) EXPECT_EQ(ours(__VA_ARGS__), libc(__VA_ARGS__)) << #__VA_ARGS__

TEST(Format, IntegersAsTheCLibraryGivesThem) {
  const int ints[] = {0, 1, -1, 7, 42, -42, 255, 4096, 32767, -32768, 2147483647, -2147483647 - 1};
  for (int v : ints) {
    SAME("%d|%i|%5d|%-5d|%05d|%+d|% d|%.3d|%8.3d|%-8.3d|%.0d", v, v, v, v, v, v, v, v, v, v, v);
    SAME("%x|%X|%1.2X|%04X|%#x|%#X|%#o|%o|%u|%8.4x|%-#8x", v, v, v, v, v, v, v, v, v, v, v);
    SAME("%hd|%hu|%hhd|%hhx|%hX", v, v, v, v, v);
  }
  const unsigned long counts[] = {0, 1, 0xFF, 0xFFFF, 0x10000, 0xFFFFFFFF, 0x123456789ABCul};
  for (unsigned long v : counts) SAME("%04lX|%lu|%ld|%lx|%10lo", v, v, static_cast<long>(v), v, v);
  SAME("%lld|%llu|%llx", -9223372036854775807ll - 1, 18446744073709551615ull, 18446744073709551615ull);
  SAME("%*d|%-*d|%.*d|%*.*x", 6, 42, 6, 42, 4, 7, 8, 3, 255u);
  SAME("%*d", -6, 42);
  SAME("%.*d|%*s|", -3, 5, 0, "x");
  SAME("%*d|", 100000, 1);  // wider than ours: the C library's
}

TEST(Format, TextCharactersAndPercent) {
  SAME("%s|%10s|%-10s|%.3s|%10.2s|%%|%c|%3c|%-3c|", "abc", "abc", "abc", "abcdef", "abcdef", 'x', 'y', 'z');
  SAME(" Revis\xC6o %s de %s\r\n\r\n", "1.0", "setembro de 97");
  SAME("  Porta Atual COM%x\r\n\r\n", 3);
  SAME("no conversions at all");
  SAME("%s", "");
}

TEST(Format, OthersGoToTheCLibrary) {
  SAME("%f|%.2e|%g", 3.25, 1234.5, 0.0001);
  SAME("%d and %5.1f", 7, 2.5);
  SAME("%p", static_cast<void*>(nullptr));
}

TEST(Format, AFormatKeptFromTheLastCallIsReadAgainWhenItsTextChanged) {
  // The same buffer, written over between two calls, as a program may do.
  char fmt[16];
  std::strcpy(fmt, "%04lX");
  EXPECT_EQ(ours(fmt, 0x2Aul), "002A");
  EXPECT_EQ(ours(fmt, 0x1234567ul), "1234567");
  std::strcpy(fmt, "<%s>");
  EXPECT_EQ(ours(fmt, "abc"), "<abc>");
  std::strcpy(fmt, "%5.1f");
  EXPECT_EQ(ours(fmt, 2.5), "  2.5");
  std::strcpy(fmt, "%d%%");
  EXPECT_EQ(ours(fmt, 42), "42%");
}

TEST(Format, ACountGoingUpOneByOneStaysRightThroughEveryCarry) {
  // The count of a capture moves on by one on every byte; so do these,
  // across new digits, padding and the wrap of a short length.
  struct Case {
    const char* fmt;
    unsigned long first, last;
  } cases[] = {
      {"%04lX", 0, 0x11000}, {"%lx", 0xFFF0, 0x10010},    {"%lu", 0, 10010},
      {"%5lu", 9990, 100010}, {"%06lu", 999990, 1000010}, {"%lX", 0xFFFFFFF0ul, 0x100000010ul},
  };
  for (const Case& c : cases)
    for (unsigned long v = c.first; v <= c.last; ++v) ASSERT_EQ(ours(c.fmt, v), libc(c.fmt, v)) << c.fmt;
  for (unsigned v = 0xFFF0; v <= 0x10010; ++v) ASSERT_EQ(ours("%04hX", v), libc("%04hX", v)) << v;
  // Not one up from the last: written afresh.
  EXPECT_EQ(ours("%04lX", 0x41ul), "0041");
  EXPECT_EQ(ours("%04lX", 0x41ul), "0041");
  EXPECT_EQ(ours("%04lX", 0x40ul), "0040");
  EXPECT_EQ(ours("[%04lX]", 0x41ul), "[0041]");
  EXPECT_EQ(ours("%04lX", 0x42ul), "0042");
}

TEST(Format, TextLongerThanTheFirstBufferComesWhole) {
  const std::string long_text(3000, 'a');
  SAME("[%s|%s]", long_text.c_str(), long_text.c_str());
  SAME("%2000d|%-1500x|", 5, 255u);
  SAME("[%s]", long_text.c_str());
}

}  // namespace
