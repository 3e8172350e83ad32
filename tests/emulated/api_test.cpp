// The two platform headers over an emulated machine in the test's own
// process: formatting, the screen copy, the interrupt flag, keys, time, the
// shell and the exit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/emulated/emulated_edge.h"
#include "platform/machine/machine.h"

#include "conio.h"
#include "pc.h"

namespace {

using emulated::EmulatedEdge;
using emulated::KeyScript;
using pc::Micros;

struct Ended {
  EmulatedEdge::Ending how;
  int code;
};

struct Api : ::testing::Test {
  explicit Api(const KeyScript& keys = {})
      : edge(keys, 3600 * Micros{1'000'000}, nullptr,
             [](EmulatedEdge::Ending how, int code, const std::string&) { throw Ended{how, code}; }),
        pcm(edge) {
    pc::set_machine(&pcm);
  }
  ~Api() override { pc::set_machine(nullptr); }

  std::string text(int column, int row, int length) {
    std::string s;
    for (int c = column; c < column + length; ++c) s.push_back(static_cast<char>(pcm.console().char_at(c, row)));
    return s;
  }

  EmulatedEdge edge;
  pc::Machine pcm;
};

TEST_F(Api, CprintfFormatsIntoTheWindowInTheCurrentColours) {
  window(11, 6, 69, 14);
  textcolor(15);
  textbackground(1);
  int n = cprintf("  ACK %1.2X %1.2X|%d|%s", 0x80, 0x01, -42, "ok");
  EXPECT_EQ(n, 18);
  EXPECT_EQ(text(11, 6, 18), "  ACK 80 01|-42|ok");
  EXPECT_EQ(pcm.console().attr_at(11, 6), 0x1F);
  EXPECT_EQ(wherex(), 19);
  // Longer than any fixed buffer would be: all of it arrives, wrapping.
  std::string longer(200, 'x');
  longer += "END";
  gotoxy(1, 2);
  EXPECT_EQ(cprintf("%s", longer.c_str()), 203);
  // 200 = 3 * 59 + 23: three full rows, then 23 columns before "END".
  EXPECT_EQ(wherey(), 5);
  EXPECT_EQ(text(34, 10, 3), "END");
  EXPECT_EQ(putch(0xDB), 0xDB);
  EXPECT_EQ(pcm.console().char_at(37, 10), 0xDB);
}

TEST_F(Api, StandardOutputKeepsTheCellsColours) {
  textbackground(1);
  clrscr();
  textbackground(4);
  EXPECT_EQ(dos_printf("%s %u", "TIMEOUT", 7u), 9);
  EXPECT_EQ(text(1, 1, 9), "TIMEOUT 7");
  EXPECT_EQ(pcm.console().attr_at(1, 1), 0x17);
}

TEST_F(Api, ScreenCopyReadsAndWritesTheVideoMemory) {
  auto* screen = static_cast<unsigned char*>(MK_FP(0xB800, 0));
  EXPECT_EQ(screen, pcm.console().memory());
  cprintf("saved");
  unsigned char copy[4000];
  _fmemcpy(copy, screen, sizeof copy);
  EXPECT_EQ(std::memcmp(copy, "s\x07" "a\x07", 4), 0);

  clrscr();
  auto before = pcm.console().version();
  _fmemcpy(MK_FP(0xB800, 0), copy, sizeof copy);
  EXPECT_GT(pcm.console().version(), before);  // a display sees the change
  EXPECT_EQ(text(1, 1, 5), "saved");

  before = pcm.console().version();
  _fmemcpy(copy, MK_FP(0xB800, 0), sizeof copy);  // reading changes nothing
  EXPECT_EQ(pcm.console().version(), before);
}

TEST_F(Api, OnlyTheTextScreenHasAFarAddress) {
  EXPECT_DEATH(MK_FP(0xA000, 0), "B800");
}

TEST_F(Api, SavedInterruptFlagNestsAndComesBack) {
  EXPECT_TRUE(pcm.interrupts_enabled());
  unsigned outer = save_and_disable();
  EXPECT_FALSE(pcm.interrupts_enabled());
  unsigned inner = save_and_disable();
  restore_interrupts(inner);
  EXPECT_FALSE(pcm.interrupts_enabled());  // the inner level found them off
  restore_interrupts(outer);
  EXPECT_TRUE(pcm.interrupts_enabled());
  EXPECT_EQ(outer, 1u);
  EXPECT_EQ(inner, 0u);
  disable();
  EXPECT_FALSE(pcm.interrupts_enabled());
  enable();
  EXPECT_TRUE(pcm.interrupts_enabled());
}

TEST_F(Api, EveryCallCostsTimeAndDelayWaitsOnTheClock) {
  Micros t0 = edge.now();
  (void)wherex();
  EXPECT_GT(edge.now(), t0);
  t0 = edge.now();
  delay(100);
  EXPECT_GE(edge.now(), t0 + 100'000);
  EXPECT_LT(edge.now(), t0 + 100'100);
  EXPECT_EQ(peek(0x40, 2), 0x2F8u);
}

// The BIOS timer count at 40:6Ch: 18.2 ticks a second of the clock, its
// low word first.
TEST_F(Api, TheTimerTicksEighteenTimesASecond) {
  const unsigned before = peek(0x40, 0x6C);
  EXPECT_EQ(peek(0x40, 0x6E), 0u);
  delay(3000);
  const unsigned ticks = (peek(0x40, 0x6C) - before) & 0xFFFF;
  EXPECT_GE(ticks, 54u);
  EXPECT_LE(ticks, 55u);
}

struct ApiKeys : Api {
  ApiKeys() : Api(KeyScript{}.key('a', 250'000).extended(0x48)) {}
};

TEST_F(ApiKeys, KeysComeWhenTheProgramWaitsForThem) {
  EXPECT_EQ(kbhit(), 0);
  const Micros t0 = edge.now();
  EXPECT_EQ(getch(), 'a');
  EXPECT_GE(edge.now(), t0 + 250'000);
  EXPECT_LT(edge.now(), t0 + 251'000);
  // A kbhit polling loop waits for the next one; both of its codes are
  // there together.
  int polls = 0;
  while (!kbhit()) ++polls;
  EXPECT_LT(polls, 5);
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(kbhit(), 1);
  EXPECT_EQ(getch(), 0x48);
}

struct ApiKeyOnWait : Api {
  ApiKeyOnWait() : Api(KeyScript{}.key('w')) {}
};

// Only kbhits with nothing in between are a wait for a key: a loop that also
// works the interrupt flag (taking bytes from a ring) is busy, and a key
// typed when the program waits is not typed into it.
TEST_F(ApiKeyOnWait, AKbhitAfterTheFlagsOperationsIsNoWait) {
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(kbhit(), 0);
    disable();
    enable();
  }
  EXPECT_EQ(kbhit(), 0);
  EXPECT_EQ(kbhit(), 1) << "two kbhits in a row are a polling loop";
}

TEST_F(Api, ShellAndExitReachTheEdge) {
  EXPECT_EQ(dos_system("edit leitmemf.txt"), 0);
  EXPECT_EQ(edge.shell_commands(), std::vector<std::string>{"edit leitmemf.txt"});
  try {
    dos_exit(5);
  } catch (const Ended& end) {
    EXPECT_EQ(end.how, EmulatedEdge::Ending::exited);
    EXPECT_EQ(end.code, 5);
    return;
  }
  FAIL() << "dos_exit returned";
}

}  // namespace
