// Windows, the message box, the saved screen and the numeric entry field.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conio.h"
#include "screen.h"
#include "system_test.h"

namespace systest {
namespace {

// What the console holds now: active window and current colours.
std::string console_state() {
  pc::TextConsole& c = pc::machine().console();
  return std::to_string(c.window_left()) + "," + std::to_string(c.window_top()) + "," +
         std::to_string(c.window_right()) + "," + std::to_string(c.window_bottom()) + " attr " +
         std::to_string(c.attribute());
}

// Fills the screen with '.' in red on cyan, so that every cell a window
// touches shows.
void speckle(pc::Machine& m) {
  std::uint8_t* mem = m.console().memory();
  for (int i = 0; i < 2000; ++i) {
    mem[2 * i] = '.';
    mem[2 * i + 1] = 0x34;
  }
}

struct Frame {
  int left, top, right, bottom;
};

class Windows : public ::testing::TestWithParam<Frame> {};

// Every frame the program draws: border, inside, the blanked row below it,
// nothing outside, and the inside left active with the cursor at its 1,1.
TEST_P(Windows, BorderInsideAndTheRowBelow) {
  const Frame f = GetParam();
  Scenario s;
  s.setup = speckle;
  s.program = [f] {
    textcolor(4);
    textbackground(2);
    CreateWindow(static_cast<std::int16_t>(f.left), static_cast<std::int16_t>(f.top),
                 static_cast<std::int16_t>(f.right), static_cast<std::int16_t>(f.bottom));
    return 0;
  };
  s.report = [](pc::Machine&) {
    return console_state() + " last " + std::to_string(lastwindow.left) + "," + std::to_string(lastwindow.top) +
           "," + std::to_string(lastwindow.right) + "," + std::to_string(lastwindow.bottom);
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  const int w = f.right - f.left + 1;
  EXPECT_EQ(r.text(f.left, f.top, w), "\xDB" + std::string(w - 2, '\xDF') + "\xDB");
  for (int row = f.top + 1; row < f.bottom; ++row)
    EXPECT_EQ(r.text(f.left, row, w), framed("", w)) << "row " << row;
  EXPECT_EQ(r.text(f.left, f.bottom, w), std::string(w, '\xDF'));
  EXPECT_EQ(r.text(f.left, f.bottom + 1, w), std::string(w, ' '));
  EXPECT_TRUE(all_attr(r, f.left, f.top, f.right, f.bottom + 1, 0x1F));
  // Around it the screen is as it was.
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      if (col >= f.left && col <= f.right && row >= f.top && row <= f.bottom + 1) continue;
      ASSERT_EQ(r.char_at(col, row), '.') << col << "," << row;
      ASSERT_EQ(r.attr_at(col, row), 0x34) << col << "," << row;
    }
  EXPECT_EQ(r.cursor_column, f.left + 1);
  EXPECT_EQ(r.cursor_row, f.top + 1);
  const std::string inside = std::to_string(f.left + 1) + "," + std::to_string(f.top + 1) + "," +
                             std::to_string(f.right - 1) + "," + std::to_string(f.bottom - 1);
  EXPECT_EQ(r.report, inside + " attr 31 last " + std::to_string(f.left) + "," + std::to_string(f.top) + "," +
                          std::to_string(f.right) + "," + std::to_string(f.bottom));
}

INSTANTIATE_TEST_SUITE_P(TheProgramsFrames, Windows,
                         ::testing::Values(Frame{1, 1, 80, 24}, Frame{10, 5, 70, 15}, Frame{15, 12, 65, 18},
                                           Frame{14, 6, 66, 16}, Frame{30, 11, 50, 16}, Frame{33, 2, 48, 6},
                                           Frame{20, 8, 60, 20}, Frame{25, 11, 55, 20}));

struct BoxCase {
  std::string msg;
  std::string row14;  // screen columns 26 to 54
  std::string row15;
};

class MessageBox : public ::testing::TestWithParam<BoxCase> {};

int key_after_box = -1;
std::string state_after_box;

// The box returns with the key still waiting, its inside active and the
// colours left black on light grey. 23 characters fit on row 3 of the box.
TEST_P(MessageBox, ReturnsWithTheKeyWaiting) {
  const BoxCase c = GetParam();
  Scenario s;
  s.keys.key('q', 200 * kMs);
  s.program = [c] {
    MsgBox(c.msg.c_str());
    state_after_box = console_state();
    key_after_box = getch();
    return 0;
  };
  s.report = [](pc::Machine&) { return state_after_box + " key " + std::to_string(key_after_box); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "26,12,54,19 attr 112 key 113");
  EXPECT_GE(r.time, 200 * kMs);
  EXPECT_EQ(r.text(26, 14, 29), c.row14);
  EXPECT_EQ(r.text(26, 15, 29), c.row15);
  EXPECT_TRUE(all_attr(r, 26, 12, 54, 17, 0x1F));
  EXPECT_EQ(r.text(38, 18, 8), " " "  Ok  " " ");
  EXPECT_EQ(r.attr_at(38, 18), 0x1F);
  EXPECT_TRUE(all_attr(r, 39, 18, 44, 18, 0x70));
  EXPECT_EQ(r.attr_at(45, 18), 0x1F);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageBox,
    ::testing::Values(BoxCase{"Erro de Comunicacao", "      Erro de Comunicacao    ", std::string(29, ' ')},
                      BoxCase{"12345678901234567890123", "      12345678901234567890123",
                              std::string(29, ' ')},
                      BoxCase{"123456789012345678901234", "      12345678901234567890123",
                              "4                            "}));

// --- the one saved screen ------------------------------------------------------

std::vector<std::uint8_t> snapshot;

std::vector<std::uint8_t> screen_now() {
  const std::uint8_t* m = pc::machine().console().memory();
  return std::vector<std::uint8_t>(m, m + 4000);
}

std::string restored_report() {
  return console_state() + " cursor " + std::to_string(wherex()) + "," + std::to_string(wherey()) + " last " +
         std::to_string(lastwindow.left) + "," + std::to_string(lastwindow.top) + "," +
         std::to_string(lastwindow.right) + "," + std::to_string(lastwindow.bottom) +
         (screen_now() == snapshot ? " same" : " differs");
}

TEST(SavedScreen, RestorePutsBackScreenCursorAndFrameButNotColours) {
  Scenario s;
  s.program = [] {
    CreateWindow(10, 5, 70, 15);
    cprintf("Porta\r\n  COM1");
    gotoxy(5, 3);
    savescr();
    snapshot = screen_now();
    CreateWindow(15, 12, 65, 18);
    cprintf("Aguardando recepcao!");
    CreateWindow(1, 1, 80, 24);
    textcolor(4);
    rstscr();
    return 0;
  };
  s.report = [](pc::Machine&) { return restored_report(); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  // The colours set last (red on blue) stay.
  EXPECT_EQ(r.report, "11,6,69,14 attr 20 cursor 5,3 last 10,5,70,15 same");
  EXPECT_EQ(r.cursor_column, 15);
  EXPECT_EQ(r.cursor_row, 8);
}

TEST(SavedScreen, ASecondSaveLosesTheFirst) {
  Scenario s;
  s.program = [] {
    CreateWindow(10, 5, 70, 15);
    savescr();
    CreateWindow(15, 12, 65, 18);
    cprintf("segunda");
    savescr();
    snapshot = screen_now();
    CreateWindow(20, 8, 60, 20);
    rstscr();
    return 0;
  };
  s.report = [](pc::Machine&) { return restored_report(); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "16,13,64,17 attr 31 cursor 8,1 last 15,12,65,18 same");
}

// --- the numeric entry field -----------------------------------------------------

struct InputCase {
  const char* name;
  std::uint32_t max;
  int qtd;
  std::string keys;    // typed one by one as Input waits (0 starts an extended key)
  const char* result;  // nullptr: no text
  std::string cells;   // the field's cells afterwards
  int cursor;          // cursor column afterwards, counted from the field's first cell (0)
};

class EntryField : public ::testing::TestWithParam<InputCase> {};

std::string input_outcome;

// The field sits at screen column 10 of row 5, black on light grey, with an
// 'X' in the cell before it that nothing may touch.
TEST_P(EntryField, TypedKeysGiveTheText) {
  const InputCase c = GetParam();
  Scenario s;
  s.keys.keys(c.keys);
  s.program = [c] {
    gotoxy(9, 5);
    cprintf("X");
    textbackground(7);
    textcolor(0);
    char* text = Input(c.max, static_cast<std::int16_t>(c.qtd));
    input_outcome = (text ? std::string("\"") + text + "\"" : std::string("null")) + " Erro " + std::to_string(Erro);
    std::free(text);
    return 0;
  };
  s.report = [](pc::Machine&) { return input_outcome; };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.report, (c.result ? std::string("\"") + c.result + "\" Erro 0" : std::string("null Erro 1")));
  EXPECT_EQ(r.text(9, 5, 1), "X");
  EXPECT_EQ(r.text(10, 5, c.qtd + 1), c.cells + " ");
  EXPECT_EQ(r.cursor_row, 5);
  EXPECT_EQ(r.cursor_column, 10 + c.cursor);
}

const std::string ESC = "\x1B", BS = "\b";

INSTANTIATE_TEST_SUITE_P(
    Keys, EntryField,
    ::testing::Values(
        InputCase{"DayZero", 31, 2, "00", "00", "00", 2},
        InputCase{"DayBound", 31, 2, "31", "31", "31", 2},
        InputCase{"DayAboveIsErasedThenRetyped", 31, 2, "3205", "05", "05", 2},
        // 4 alone is let in: the value is judged only when the field is full.
        InputCase{"FirstDigitNeverJudged", 31, 2, "4" + ESC, nullptr, "4 ", 1},
        InputCase{"ErasedAfterTheLastDigit", 31, 2, "45" + ESC, nullptr, "  ", 0},
        InputCase{"MonthAbove", 12, 2, "1312", "12", "12", 2},
        InputCase{"YearAnyPair", 99, 2, "99", "99", "99", 2},
        InputCase{"BackspaceOnTheFirstCell", 31, 2, BS + BS + "12", "12", "12", 2},
        InputCase{"BackspaceTakesADigitBack", 31, 2, "3" + BS + "27", "27", "27", 2},
        InputCase{"BackspaceAfterErasure", 31, 2, "45" + BS + "12", "12", "12", 2},
        InputCase{"EscWithNothingTyped", 31, 2, ESC, nullptr, "  ", 0},
        InputCase{"OtherKeysDoNothing", 31, 2, "\r\t a.-/Z1\r2", "12", "12", 2},
        // An extended key is 0 and its scan code: 0x32 is taken as "2".
        InputCase{"ExtendedKeyTwoCodes", 31, 2, std::string("\0\x32", 2) + "5", "25", "25", 2},
        // Fields of ten digits and more are compared exactly.
        InputCase{"TenDigitsAtTheBound", 4294967295u, 10, "4294967295", "4294967295", "4294967295", 10},
        InputCase{"TenDigitsOneAbove", 4294967295u, 10, "4294967296" + ESC, nullptr, std::string(10, ' '), 0},
        InputCase{"TenDigitsAboveASmallMax", 5, 10, "4294967296" + std::string("0000000005"), "0000000005",
                  "0000000005", 10},
        InputCase{"TwentyDigitsSaturate", 4294967295u, 20, std::string(20, '9') + ESC, nullptr,
                  std::string(20, ' '), 0},
        InputCase{"TwelveDigitsLeadingZeros", 4294967295u, 12, "004294967295", "004294967295", "004294967295",
                  12}),
    [](const auto& tc) { return std::string(tc.param.name); });

std::string two_calls;

// A cancel in one call does not carry over into the next.
TEST(EntryField, ErroIsResetOnEveryCall) {
  Scenario s;
  s.keys.keys("\x1B" "07");
  s.program = [] {
    char* first = Input(31, 2);
    two_calls = std::string(first ? "text" : "null") + " " + std::to_string(Erro);
    char* second = Input(31, 2);
    two_calls += std::string(" ") + (second ? second : "null") + " " + std::to_string(Erro);
    std::free(first);
    std::free(second);
    return 0;
  };
  s.report = [](pc::Machine&) { return two_calls; };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "null 1 07 0");
}

}  // namespace
}  // namespace systest
