// How the PC's cells look on the terminal: CP850 glyphs, colours, and the
// last screen written out on the normal screen at the end.
#include <gtest/gtest.h>

#include "platform/linux/terminal/colors.h"
#include "platform/linux/terminal/cp850.h"
#include "platform/linux/terminal/last_screen.h"
#include "platform/machine/text_console.h"

namespace linux_host {
namespace {

TEST(Cp850, BlocksAndAccentsComeFromIconv) {
  const Cp850 cp;
  EXPECT_EQ(cp.glyph(0xDB), L'\u2588');  // full block
  EXPECT_EQ(cp.glyph(0xDF), L'\u2580');  // upper half block
  EXPECT_EQ(cp.glyph(0xC6), L'\u00E3');  // a tilde
  EXPECT_EQ(cp.glyph(0x87), L'\u00E7');  // c cedilla
  EXPECT_EQ(cp.utf8(0xC6), "\xc3\xa3");
  EXPECT_EQ(cp.utf8(0xDB), "\xe2\x96\x88");
}

TEST(Cp850, AsciiIsItselfAndControlsAreBlank) {
  const Cp850 cp;
  for (int b = 0x20; b < 0x7F; ++b) {
    EXPECT_EQ(cp.glyph(static_cast<std::uint8_t>(b)), static_cast<wchar_t>(b)) << b;
    EXPECT_EQ(cp.byte_of(static_cast<char32_t>(b)), b);
  }
  for (int b : {0x00, 0x01, 0x0A, 0x1B, 0x1F, 0x7F}) {
    EXPECT_EQ(cp.glyph(static_cast<std::uint8_t>(b)), L' ') << b;
  }
}

TEST(Cp850, EveryUpperByteRoundTrips) {
  const Cp850 cp;
  for (int b = 0x80; b < 0x100; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(cp.byte_of(static_cast<char32_t>(cp.glyph(byte))), byte) << b;
  }
  EXPECT_FALSE(cp.byte_of(U'\u20AC').has_value());  // the euro sign is not in CP850
  EXPECT_FALSE(cp.byte_of(U'\u0001').has_value());  // nor is a control code "typed"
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
