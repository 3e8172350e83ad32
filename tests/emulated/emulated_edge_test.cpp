// The emulated edge on its own: its clock, the order and timing of scripted
// keys, stalls and the time limit. The run's end is turned into an exception
// here so that it can be looked at in the test's own process.
#include "platform/emulated/emulated_edge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/keyboard.h"

namespace {

using emulated::EmulatedEdge;
using emulated::KeyScript;
using pc::Micros;

constexpr Micros kSecond = 1'000'000;

struct Ended {
  EmulatedEdge::Ending how;
  int code;
  std::string why;
};

struct Edge {
  explicit Edge(const KeyScript& keys, Micros limit = 3600 * kSecond)
      : edge(keys, limit, nullptr, [](EmulatedEdge::Ending how, int code, const std::string& why) {
          throw Ended{how, code, why};
        }) {}

  // What the keyboard holds now, emptied.
  std::string typed() {
    edge.pump_keys(buffer);
    std::string s;
    while (!buffer.empty()) s.push_back(static_cast<char>(buffer.pop()));
    return s;
  }
  void wait(Micros deadline) { edge.wait(deadline); }

  EmulatedEdge edge;
  pc::KeyBuffer buffer;
};

TEST(EmulatedEdge, ClockMovesOnlyByChargesAndWaits) {
  Edge e{KeyScript{}};
  EXPECT_EQ(e.edge.now(), 0u);
  e.edge.charge(5);
  e.edge.charge(7);
  EXPECT_EQ(e.edge.now(), 12u);
  e.wait(30 * kSecond);
  EXPECT_EQ(e.edge.now(), 30 * kSecond);
  e.wait(10);  // a deadline already past leaves the clock alone
  EXPECT_EQ(e.edge.now(), 30 * kSecond);
}

TEST(EmulatedEdge, TimedKeysComeAtTheirMomentAndWakeAWait) {
  Edge e{KeyScript{}.at(2 * kSecond, "ab").at(5 * kSecond, 'c')};
  e.wait(10 * kSecond);
  EXPECT_EQ(e.edge.now(), 2 * kSecond);  // the key came before the deadline
  EXPECT_EQ(e.typed(), "ab");
  e.wait(3 * kSecond);
  EXPECT_EQ(e.typed(), "");
  e.wait(10 * kSecond);
  EXPECT_EQ(e.edge.now(), 5 * kSecond);
  EXPECT_EQ(e.typed(), "c");
  EXPECT_EQ(e.edge.keys_left(), 0u);
}

TEST(EmulatedEdge, KeyOnWaitIsArmedByTheFirstWaitForAKey) {
  Edge e{KeyScript{}.key('x', 500'000)};
  e.wait(3 * kSecond);  // not a wait for a key: the key stays unarmed
  EXPECT_EQ(e.edge.now(), 3 * kSecond);
  EXPECT_EQ(e.typed(), "");
  e.edge.waiting_for_key();
  e.edge.charge(100'000);
  e.edge.waiting_for_key();  // arming again does not push the key back
  e.wait(pc::kNever);
  EXPECT_EQ(e.edge.now(), 3 * kSecond + 500'000);
  EXPECT_EQ(e.typed(), "x");
}

TEST(EmulatedEdge, KeysAreTypedStrictlyInScriptOrder) {
  // 'b' is due at 1 s but waits for 'a', which comes only on a wait for a
  // key; 'c' (moment 0) follows 'b' at once.
  Edge e{KeyScript{}.key('a').at(kSecond, 'b').at(0, 'c').key('d')};
  e.wait(4 * kSecond);
  EXPECT_EQ(e.typed(), "");
  e.edge.waiting_for_key();
  EXPECT_EQ(e.typed(), "abc");
  EXPECT_EQ(e.edge.now(), 4 * kSecond);
  EXPECT_EQ(e.edge.keys_left(), 1u);
  // Each key typed on a wait needs a wait of its own.
  e.edge.waiting_for_key();
  EXPECT_EQ(e.typed(), "d");
}

TEST(EmulatedEdge, ExtendedKeyGivesBothCodesAtOnce) {
  Edge e{KeyScript{}.extended(0x48, 10).key('q')};
  e.edge.waiting_for_key();
  e.wait(pc::kNever);
  EXPECT_EQ(e.typed(), std::string("\0\x48", 2));
  EXPECT_EQ(e.edge.now(), 10u);
}

TEST(EmulatedEdge, WaitWithNothingToComeIsAStall) {
  Edge e{KeyScript{}.key('z')};
  e.edge.charge(1234);
  try {
    e.wait(pc::kNever);
    FAIL() << "the wait returned";
  } catch (const Ended& end) {
    EXPECT_EQ(end.how, EmulatedEdge::Ending::stalled);
    EXPECT_NE(end.why.find("'z'"), std::string::npos) << end.why;
    EXPECT_NE(end.why.find("0.001234 s"), std::string::npos) << end.why;
  }
  Edge empty{KeyScript{}};
  empty.edge.waiting_for_key();
  try {
    empty.wait(pc::kNever);
    FAIL() << "the wait returned";
  } catch (const Ended& end) {
    EXPECT_EQ(end.how, EmulatedEdge::Ending::stalled);
    EXPECT_NE(end.why.find("for a key"), std::string::npos) << end.why;
  }
}

TEST(EmulatedEdge, TimeLimitEndsTheRunInChargeAndInWait) {
  Edge charged{KeyScript{}, 1000};
  charged.edge.charge(1000);
  EXPECT_THROW(charged.edge.charge(1), Ended);

  Edge waited{KeyScript{}, 5 * kSecond};
  try {
    waited.wait(60 * kSecond);
    FAIL() << "the wait returned";
  } catch (const Ended& end) {
    EXPECT_EQ(end.how, EmulatedEdge::Ending::timed_out);
    EXPECT_EQ(waited.edge.now(), 5 * kSecond);
  }
}

TEST(EmulatedEdge, ChildRecordsTheCommandAndGivesTheScriptedStatus) {
  std::vector<std::string> seen;
  EmulatedEdge edge(KeyScript{}, kSecond, [&](const char* c) {
    seen.emplace_back(c);
    return std::string(c) == "edit leitmemf.txt" ? 3 : -1;
  }, nullptr);
  ASSERT_TRUE(edge.start_child("edit leitmemf.txt"));
  EXPECT_TRUE(edge.child_done());  // no time set: done at once
  EXPECT_EQ(edge.finish_child(), 3);
  // A scripted -1: nothing could be started.
  EXPECT_FALSE(edge.start_child("nothing"));
  EXPECT_EQ(edge.finish_child(), -1);
  EXPECT_EQ(edge.shell_commands(), (std::vector<std::string>{"edit leitmemf.txt", "nothing"}));
  EXPECT_EQ(seen, edge.shell_commands());
  EXPECT_EQ(edge.now(), 0u);
}

// A running child is one more thing a wait waits for: its end wakes a wait
// with nothing else to come at that very moment, and a wait with an earlier
// deadline ends at the deadline.
TEST(EmulatedEdge, AChildsEndWakesTheWaitAtItsMoment) {
  Edge e{KeyScript{}};
  e.edge.set_child_time(3 * kSecond);
  e.edge.charge(10);
  ASSERT_TRUE(e.edge.start_child("edit leitmemf.txt"));
  e.wait(kSecond + 10);
  EXPECT_EQ(e.edge.now(), kSecond + 10);
  EXPECT_FALSE(e.edge.child_done());
  e.wait(pc::kNever);
  EXPECT_EQ(e.edge.now(), 3 * kSecond + 10);
  EXPECT_TRUE(e.edge.child_done());
  EXPECT_EQ(e.edge.finish_child(), 0);
  // None runs now: a wait for nothing stalls as before.
  EXPECT_THROW(e.wait(pc::kNever), Ended);
}

}  // namespace
