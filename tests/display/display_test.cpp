// What reaches the terminal: only cells that changed, bursts paced, the
// cursor where the PC's is.
#include "platform/display/display.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace display {
namespace {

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
  void forget() {
    puts.clear();
    flushes = 0;
  }

  std::vector<Put> puts;
  std::pair<int, int> cursor{-1, -1};
  int flushes = 0;
};

class DisplayTest : public testing::Test {
 protected:
  RecordingSink sink;
  Display display{sink};
  pc::TextConsole console;
};

TEST_F(DisplayTest, FirstDrawSendsEveryCellAndTheCursor) {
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
  EXPECT_EQ(sink.puts, (std::vector<Put>{{3, 9, 'a', 0x1F}, {3, 10, 'b', 0x1F}}));
  EXPECT_EQ(sink.cursor, std::make_pair(3, 11));
  EXPECT_EQ(sink.flushes, 1);
}

TEST_F(DisplayTest, AttributeChangeAloneIsSent) {
  display.present(console, true, 0);
  sink.forget();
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

// The receive waiting window's tick, as the program writes it: to the
// window's first line and its text again, to the second and the bar of
// dots (one more every 15 ticks). Output in progress is offered at the
// first move; the tick's wait presents it complete.
TEST_F(DisplayTest, AWaitThatRewritesTheSameTextWritesOnlyWhenTheBarGrows) {
  console.window(16, 13, 64, 17);
  auto tick = [&](int n, pc::Micros t) {
    console.gotoxy(1, 1);
    display.present(console, false, t);
    console.write("Aguardando recepcao!");
    console.gotoxy(1, 2);
    for (int i = 0; i < n * 20 / 300; ++i) console.write(".");
    display.present(console, true, t + 100);
  };
  tick(0, 0);
  sink.forget();
  for (int n = 1; n <= 45; ++n) tick(n, n * 100'000);
  EXPECT_EQ(sink.flushes, 3);  // the three dots of ticks 15, 30 and 45
  EXPECT_EQ(sink.puts.size(), 3u);
  EXPECT_EQ(sink.cursor, std::make_pair(13, 18));  // after the third dot
}

TEST_F(DisplayTest, ACursorMovedByOutputInProgressIsPlacedWhenTheProgramWaits) {
  display.present(console, true, 0);
  sink.forget();
  console.gotoxy(10, 5);
  display.present(console, false, 1'000'000);
  EXPECT_EQ(sink.flushes, 0);  // on its way: not written
  EXPECT_TRUE(display.current(console, false));
  EXPECT_FALSE(display.current(console, true));
  EXPECT_EQ(display.due(), pc::kNever);  // nothing held back for a wait to wake for
  display.present(console, true, 1'000'100);
  EXPECT_EQ(sink.cursor, std::make_pair(4, 9));
  EXPECT_EQ(sink.flushes, 1);
  EXPECT_TRUE(sink.puts.empty());
  // Back where it is shown before the program waits: nothing to write.
  console.gotoxy(1, 1);
  display.present(console, false, 2'000'000);
  console.gotoxy(10, 5);
  display.present(console, true, 2'000'100);
  EXPECT_EQ(sink.flushes, 1);
}

TEST_F(DisplayTest, OutputInProgressThatChangesCellsPlacesTheCursorWithThem) {
  display.present(console, true, 0);
  sink.forget();
  console.gotoxy(3, 3);
  console.write("ab");
  display.present(console, false, 1'000'000);
  EXPECT_EQ(sink.flushes, 1);
  EXPECT_EQ(sink.cursor, std::make_pair(2, 4));
  display.present(console, true, 1'000'100);
  EXPECT_EQ(sink.flushes, 1);
}

TEST(ScreenShadow, InvalidateSendsAllOnce) {
  RecordingSink sink;
  ScreenShadow shadow;
  pc::TextConsole console;
  EXPECT_EQ(shadow.update(console.memory(), sink), 2000);
  EXPECT_EQ(shadow.update(console.memory(), sink), 0);
  shadow.invalidate();
  EXPECT_EQ(shadow.update(console.memory(), sink), 2000);
}

}  // namespace
}  // namespace display

namespace {

// The too-small note on as little screen as there is: broken between
// words, a word longer than a line where the line ends, nothing cut off.
TEST(Wrapped, BreaksBetweenWordsAndKeepsEveryCharacter) {
  const std::string note = "leitmemf needs a terminal of at least 80x25 (now 50x15)";
  const struct {
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {note, 80, {note}},
      {note, 50, {"leitmemf needs a terminal of at least 80x25 (now", "50x15)"}},
      {note, 20, {"leitmemf needs a", "terminal of at least", "80x25 (now 50x15)"}},
      {"abcdefgh ij", 3, {"abc", "def", "gh", "ij"}},
      {"abc", 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(display::wrapped(c.text, c.width), c.lines) << c.width;
}

}  // namespace
