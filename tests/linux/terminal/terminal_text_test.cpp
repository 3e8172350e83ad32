// How the PC's cells look on the terminal: CP850 glyphs (the shared table
// against the C library's), colours, and the last screen written out on the
// normal screen at the end.
#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <cstddef>
#include <string_view>

#include "platform/host/cp850.h"
#include "platform/linux/terminal/colors.h"
#include "platform/linux/terminal/last_screen.h"
#include "platform/machine/text_console.h"

namespace linux_host {
namespace {

using host::Cp850;

TEST(Cp850, BlocksAndAccentsComeFromIconv) {
  const Cp850 cp;
  EXPECT_EQ(cp.glyph(0xDB), L'\u2588');  // full block
  EXPECT_EQ(cp.glyph(0xDF), L'\u2580');  // upper half block
  EXPECT_EQ(cp.glyph(0xC6), L'\u00E3');  // a tilde
  EXPECT_EQ(cp.glyph(0x87), L'\u00E7');  // c cedilla
  EXPECT_EQ(cp.utf8(0xC6), "\xc3\xa3");
  EXPECT_EQ(cp.utf8(0xDB), "\xe2\x96\x88");
}

// The table is the C library's code page 850, byte for byte: each printable
// byte's glyph and its UTF-8 are what iconv makes of it.
TEST(Cp850, EveryByteIsTheCLibrarys) {
  const Cp850 cp;
  iconv_t cd = iconv_open(std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE", "CP850");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "iconv knows no CP850";
  iconv_t to_utf8 = iconv_open("UTF-8", "CP850");
  ASSERT_NE(to_utf8, reinterpret_cast<iconv_t>(-1));
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;
    char in = static_cast<char>(b);
    char32_t code_point = 0;
    char utf8[4] = {};
    char* in_ptr = &in;
    std::size_t in_left = 1;
    char* out_ptr = reinterpret_cast<char*>(&code_point);
    std::size_t out_left = sizeof code_point;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1)) << b;
    in_ptr = &in;
    in_left = 1;
    out_ptr = utf8;
    out_left = sizeof utf8;
    ASSERT_NE(iconv(to_utf8, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1)) << b;
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(static_cast<char32_t>(cp.glyph(byte)), code_point) << b;
    EXPECT_EQ(cp.utf8(byte), std::string_view(utf8, sizeof utf8 - out_left)) << b;
  }
  iconv_close(to_utf8);
  iconv_close(cd);
}

TEST(Colors, PcOrderBecomesTerminalOrder) {
  // PC: black blue green cyan red magenta brown grey; terminal: RGB bits.
  const int expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(terminal_color(c), expected[c]) << c;
}

struct StyleCase {
  std::uint8_t attribute;
  ColorDepth depth;
  CellStyle expected;
  const char* sgr;
};

TEST(Colors, StylesAndSgrAtEachDepth) {
  const StyleCase cases[] = {
      // White on blue, the program's windows.
      {0x1F, ColorDepth::kSixteen, {15, 4, false, false, false}, "\x1b[0;97;44m"},
      {0x1F, ColorDepth::kEight, {7, 4, true, false, false}, "\x1b[0;1;37;44m"},
      {0x1F, ColorDepth::kNone, {7, 4, true, false, false}, "\x1b[0;1m"},
      // Black on light grey, the fields and the button.
      {0x70, ColorDepth::kSixteen, {0, 7, false, false, false}, "\x1b[0;30;47m"},
      {0x70, ColorDepth::kNone, {0, 7, false, false, true}, "\x1b[0;7m"},
      // The PC's start-up grey on black; red; brown; yellow is bright brown.
      {0x07, ColorDepth::kSixteen, {7, 0, false, false, false}, "\x1b[0;37;40m"},
      {0x14, ColorDepth::kSixteen, {1, 4, false, false, false}, "\x1b[0;31;44m"},
      {0x06, ColorDepth::kSixteen, {3, 0, false, false, false}, "\x1b[0;33;40m"},
      {0x0E, ColorDepth::kSixteen, {11, 0, false, false, false}, "\x1b[0;93;40m"},
      // Blink bit, and a background with bit 3 of its nibble taken by blink.
      {0x9F, ColorDepth::kSixteen, {15, 4, false, true, false}, "\x1b[0;5;97;44m"},
  };
  for (const StyleCase& c : cases) {
    const CellStyle s = cell_style(c.attribute, c.depth);
    SCOPED_TRACE(testing::Message() << "attribute " << int(c.attribute) << " depth "
                                    << int(c.depth));
    EXPECT_EQ(s.foreground, c.expected.foreground);
    EXPECT_EQ(s.background, c.expected.background);
    EXPECT_EQ(s.bold, c.expected.bold);
    EXPECT_EQ(s.blink, c.expected.blink);
    EXPECT_EQ(s.reverse, c.expected.reverse);
    EXPECT_EQ(sgr(c.attribute, c.depth), c.sgr);
  }
}

TEST(LastScreen, RowsInColourWithResetAtEachEnd) {
  const Cp850 cp;
  pc::TextConsole console;
  console.textcolor(15);
  console.textbackground(1);
  console.gotoxy(1, 1);
  console.write("S\xc6o");  // "São"
  const std::string text = last_screen_text(console.memory(), cp, ColorDepth::kSixteen, 80);

  const std::string first_row = text.substr(0, text.find('\n'));
  EXPECT_EQ(first_row, "\x1b[0;97;44mS\xc3\xa3o\x1b[0;37;40m" + std::string(77, ' ') + "\x1b[0m");
  std::size_t rows = 0;
  for (char ch : text) rows += ch == '\n';
  EXPECT_EQ(rows, 25u);
}

TEST(LastScreen, CutAtANarrowTerminal) {
  const Cp850 cp;
  pc::TextConsole console;
  const std::string text = last_screen_text(console.memory(), cp, ColorDepth::kSixteen, 30);
  EXPECT_EQ(text.substr(0, text.find('\n')), "\x1b[0;37;40m" + std::string(30, ' ') + "\x1b[0m");
}

}  // namespace
}  // namespace linux_host
