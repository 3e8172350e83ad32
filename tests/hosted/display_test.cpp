// What reaches the terminal: only cells that changed, bursts paced, the
// cursor where the PC's is.
#include "platform/display/display.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace hosted {
namespace {

// Equality covers all four fields, so comparing a vector of these checks each cell's position,
// character and attribute as well as the order of sending.
struct Put {
  int row, column;
  std::uint8_t character, attribute;
  bool operator==(const Put&) const = default;
};

class RecordingSink : public CellSink {
 public:
  void put(int row, int column, std::uint8_t c, std::uint8_t a) override {
    puts.push_back({row, column, c, a});
  }
  void place_cursor(int row, int column) override { cursor = {row, column}; }
  void flush() override { ++flushes; }
  // The cursor is kept, so a test that checks it after this call must move it to a new position
  // for the check to prove anything.
  void forget() {
    puts.clear();
    flushes = 0;
  }

  std::vector<Put> puts;
  // No real placement can equal this start value, since rows and columns reach the sink counted
  // from 0.
  std::pair<int, int> cursor{-1, -1};
  int flushes = 0;
};

class DisplayTest : public testing::Test {
 protected:
  // Declared before the display that is built on it, so it is constructed first and destroyed
  // last.
  RecordingSink sink;
  Display display{sink};
  pc::TextConsole console;
};

TEST_F(DisplayTest, FirstDrawSendsEveryCellAndTheCursor) {
  // gotoxy takes the column first and counts from 1, while the sink gets the row first and counts
  // from 0: (5, 3) arrives as (2, 4).
  console.gotoxy(5, 3);
  display.present(console, true, 0);
  EXPECT_EQ(sink.puts.size(), 2000u);
  EXPECT_EQ(sink.puts.front(), (Put{0, 0, ' ', 0x07}));
  EXPECT_EQ(sink.puts.back(), (Put{24, 79, ' ', 0x07}));
  EXPECT_EQ(sink.cursor, std::make_pair(2, 4));
  EXPECT_EQ(sink.flushes, 1);
}

TEST_F(DisplayTest, UnchangedScreenSendsNothing) {
  display.present(console, true, 0);
  sink.forget();
  display.present(console, true, 1'000'000);
  display.present(console, false, 2'000'000);
  EXPECT_TRUE(sink.puts.empty());
  EXPECT_EQ(sink.flushes, 0);
}

TEST_F(DisplayTest, OnlyChangedCellsAreSent) {
  display.present(console, true, 0);
  sink.forget();
  console.textcolor(15);
  console.textbackground(1);
  console.gotoxy(10, 4);
  console.write("ab");
  display.present(console, true, 1'000);
  // The attribute holds the background in its high four bits and the text colour in the low four:
  // 1 * 16 + 15 = 0x1F.
  EXPECT_EQ(sink.puts, (std::vector<Put>{{3, 9, 'a', 0x1F}, {3, 10, 'b', 0x1F}}));
  EXPECT_EQ(sink.cursor, std::make_pair(3, 11));
  EXPECT_EQ(sink.flushes, 1);
}

TEST_F(DisplayTest, AttributeChangeAloneIsSent) {
  display.present(console, true, 0);
  sink.forget();
  // Each cell takes two bytes, character then attribute, and a row has 80 cells: cell 81 is row 1,
  // column 1 counted from 0, and the + 1 picks its attribute.
  console.memory()[2 * 81 + 1] = 0x70;  // row 2, column 2
  console.touch();
  display.present(console, true, 1'000);
  EXPECT_EQ(sink.puts, (std::vector<Put>{{1, 1, ' ', 0x70}}));
}

TEST_F(DisplayTest, CursorMoveAloneMovesTheCursor) {
  display.present(console, true, 0);
  sink.forget();
  console.gotoxy(40, 20);
  display.present(console, true, 1'000);
  EXPECT_TRUE(sink.puts.empty());
  EXPECT_EQ(sink.cursor, std::make_pair(19, 39));
  EXPECT_EQ(sink.flushes, 1);
}

TEST_F(DisplayTest, BurstsAreDrawnAtMostOncePerInterval) {
  display.present(console, false, 0);  // nothing drawn before: draws at once
  EXPECT_EQ(sink.flushes, 1);
  sink.forget();

  console.write("x");
  display.present(console, false, 10'000);
  EXPECT_EQ(sink.flushes, 0);
  // The interval runs from the last draw, at time 0, and not from the write at 10'000. The second
  // burst below does not postpone it either.
  EXPECT_EQ(display.due(), Display::kBurstInterval);
  console.write("y");
  display.present(console, false, 20'000);
  display.catch_up(Display::kBurstInterval - 1);
  EXPECT_EQ(sink.flushes, 0);
  display.catch_up(Display::kBurstInterval);
  EXPECT_EQ(sink.flushes, 1);
  EXPECT_EQ(sink.puts.size(), 2u);  // both characters, in one draw
  EXPECT_EQ(display.due(), pc::kNever);
}

TEST_F(DisplayTest, CompletePresentDrawsAtOnce) {
  display.present(console, true, 0);
  sink.forget();
  console.write("x");
  display.present(console, false, 1'000);
  EXPECT_EQ(sink.flushes, 0);
  // A complete present does not wait for the interval, and takes the held-back "x" with it.
  display.present(console, true, 2'000);
  EXPECT_EQ(sink.flushes, 1);
  EXPECT_EQ(sink.puts.size(), 1u);
}

TEST_F(DisplayTest, HiddenDrawsNothingAndShowRedrawsAll) {
  display.present(console, true, 0);
  display.hide();
  sink.forget();
  console.write("hidden");
  display.present(console, true, 1'000);
  EXPECT_TRUE(sink.puts.empty());
  EXPECT_EQ(display.due(), pc::kNever);
  // show() is given no console: it draws the one presented earlier, including text written while
  // hidden, hence the 'h' in the first cell.
  display.show(2'000);
  EXPECT_EQ(sink.puts.size(), 2000u);
  EXPECT_EQ(sink.puts[0], (Put{0, 0, 'h', 0x07}));
}

TEST_F(DisplayTest, RedrawSendsEverythingAgain) {
  display.present(console, true, 0);
  sink.forget();
  display.redraw(1'000);
  EXPECT_EQ(sink.puts.size(), 2000u);
  EXPECT_EQ(sink.flushes, 1);
}

TEST(ScreenShadow, InvalidateSendsAllOnce) {
  RecordingSink sink;
  ScreenShadow shadow;
  pc::TextConsole console;
  // update() returns the number of cells sent. A new shadow matches nothing, so even a blank
  // screen goes out in full, 25 * 80 cells.
  EXPECT_EQ(shadow.update(console.memory(), sink), 2000);
  EXPECT_EQ(shadow.update(console.memory(), sink), 0);
  shadow.invalidate();
  EXPECT_EQ(shadow.update(console.memory(), sink), 2000);
}

}  // namespace
}  // namespace hosted
