#include "platform/machine/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fake_line.h"
#include "open_com1.h"

namespace {

using pc::Machine;
using pc::Micros;
using pc::Uart;

// A clock and nothing else: time moves only when the machine charges it or
// sleeps.
class ClockEdge : public pc::Edge {
 public:
  Micros now() override { return t; }
  void charge(Micros us) override { t += us; }
  Micros slack() const override { return slack_; }
  Micros polling_slack() const override { return std::max(slack_, polling_); }
  void wait_behind(Micros latest) override {
    ++behind;
    wait(latest);
  }
  void wait(Micros deadline) override {
    waits.push_back(deadline);
    // A child running ends the wait when it ends; news from a device, when
    // it comes.
    Micros until = std::min(deadline, child_ends > t ? child_ends : pc::kNever);
    if (news && news_at < until) {
      until = std::max(t, news_at);
      news();
      news = nullptr;
    }
    if (until == pc::kNever) throw std::runtime_error("wait forever");
    t = until + late;
  }
  void pump_keys(pc::KeyBuffer&) override {}
  std::FILE* create_file(const char*) override { return nullptr; }
  bool check_file(const char*, std::string&, int&) override { return true; }
  void say_at_exit(std::string) override {}
  void present(const pc::TextConsole&, bool) override {}
  bool start_child(const char*) override {
    child_ends = t + child_time;
    return true;
  }
  bool child_done() override { return t >= child_ends; }
  int finish_child() override { return 5; }
  [[noreturn]] void terminate(int) override { throw std::runtime_error("exit"); }
  Micros t = 0;
  Micros child_time = 0;  // how long a child runs
  Micros child_ends = 0;
  std::vector<Micros> waits;  // the deadline of every wait
  Micros slack_ = 0;          // what slack() gives
  Micros polling_ = 0;        // what polling_slack() gives, where more
  int behind = 0;             // waits that could leave the machine behind
  Micros late = 0;            // how late a wait ends, as a real clock's does
  std::function<void()> news;  // a device's news, which ends the wait it comes in
  Micros news_at = 0;
};

// A line that keeps to its own schedule: what it gives as its next event
// holds until its device has news, which only a wait hears.
class ScheduledLine final : public test::FakeLine {
 public:
  bool scheduled() const override { return true; }
};

struct MachineTest : ::testing::Test {
  void SetUp() override {
    auto l = std::make_unique<test::FakeLine>();
    line = l.get();
    m.attach(0, std::move(l));
    pc::set_machine(&m);
    handled = 0;
  }
  void TearDown() override { pc::set_machine(nullptr); }
  // COM1 opened as the program does it, with `handler` on vector 0x0C.
  void open_com1(isr_t handler) { pc_test::open_com1(m, handler); }
  static void isr() {
    Machine& mm = pc::machine();
    ++handled;
    if_in_handler = mm.interrupts_enabled();
    while (mm.in(0x3FD) & 1) mm.in(0x3F8);
    mm.out(0x20, 0x20);
  }
  ClockEdge edge;
  Machine m{edge};
  test::FakeLine* line = nullptr;
  static inline int handled = 0;
  static inline bool if_in_handler = true;
};

TEST_F(MachineTest, BiosInitDecodesTheParameterByte) {
  m.bioscom(0, 0xE3, 0);
  EXPECT_EQ(line->settings, (pc::LineSettings{9600, 8, 'N', 1}));
  m.bioscom(0, static_cast<std::uint8_t>(0xA0 | 0x18 | 0x04 | 0x02), 0);  // 2400, even, 2 stop, 7 bits
  EXPECT_EQ(line->settings, (pc::LineSettings{2400, 7, 'E', 2}));
}

TEST_F(MachineTest, BiosSendClearsOut2AndNeedsDsrAndCts) {
  m.bioscom(0, 0xE3, 0);
  m.out(0x3FC, 0x0B);
  line->modem = {.cts = true, .dsr = true, .ri = false, .dcd = true};
  unsigned status = m.bioscom(1, 'X', 0);
  EXPECT_FALSE(status & 0x8000);
  EXPECT_EQ(m.uart(0).mcr(), 0x03);  // DTR and RTS, OUT2 gone
  EXPECT_EQ(line->sent, std::vector<std::uint8_t>{'X'});

  line->modem.dsr = false;
  const Micros before = edge.t;
  status = m.bioscom(1, 'Y', 0);
  EXPECT_TRUE(status & 0x8000);
  EXPECT_GE(edge.t - before, Machine::kBiosTimeout);
  EXPECT_LT(edge.t - before, Machine::kBiosTimeout + 10'000);
  EXPECT_EQ(line->sent.size(), 1u);
}

TEST_F(MachineTest, InterruptTakenInsideACallOnlyWhenAllowed) {
  open_com1(&isr);
  for (int i = 0; i < 14; ++i) line->incoming.push_back(1);
  m.disable_interrupts();
  m.call();
  EXPECT_EQ(handled, 0);
  m.enable_interrupts();  // pending one taken right after the flag is set
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(if_in_handler);
  EXPECT_TRUE(m.interrupts_enabled());
  EXPECT_EQ(m.uart(0).fifo_level(), 0);

  // Masked at the controller: nothing, until unmasked.
  m.out(0x21, m.in(0x21) | 0x10);
  for (int i = 0; i < 14; ++i) line->incoming.push_back(2);
  m.call();
  EXPECT_EQ(handled, 1);
  m.out(0x21, m.in(0x21) & ~0x10);
  EXPECT_EQ(handled, 2);
}

TEST_F(MachineTest, HandlerWithoutEoiBlocksFurtherInterrupts) {
  open_com1(+[] {
    ++handled;
    while (pc::machine().in(0x3FD) & 1) pc::machine().in(0x3F8);
  });
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 14; ++i) line->incoming.push_back(1);
    m.call();
  }
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(m.pic().in_service(), 0x10);
}

// A host line may have thousands of bytes ready at once; one handler run
// still takes only what the FIFO held when it started, so the handler's
// end-of-run checks (the flow control) come at least every 16 bytes.
TEST_F(MachineTest, OneHandlerRunTakesAtMostAFifoFull) {
  static int most = 0;
  open_com1(+[] {
    Machine& mm = pc::machine();
    int n = 0;
    while (mm.in(0x3FD) & 1) {
      mm.in(0x3F8);
      ++n;
    }
    most = std::max(most, n);
    ++handled;
    mm.out(0x20, 0x20);
  });
  for (int i = 0; i < 1000; ++i) line->incoming.push_back(static_cast<std::uint8_t>(i));
  while (!line->incoming.empty()) m.call();
  EXPECT_EQ(most, 16);
  EXPECT_GE(handled, 1000 / 16);
}

TEST_F(MachineTest, DelayServesTheLineAndAdvancesTheClock) {
  open_com1(&isr);
  line->incoming.push_back(0x06);
  m.delay(100);
  EXPECT_EQ(handled, 1);  // through the character time-out
  EXPECT_GE(edge.t, 100'000u);
  EXPECT_LT(edge.t, 101'000u);
}

// A poll of the receive handler's work a millisecond at a time, as the
// program waits for a byte: the loop's round at which the byte is seen, the
// machine's clock then, and the host waits it took.
struct PollResult {
  int round = -1;
  Micros at = 0;
  std::size_t waits = 0;
};

PollResult poll_for_a_byte(Machine& m, ClockEdge& edge) {
  PollResult r;
  edge.waits.clear();
  for (int i = 0; i < 100 && r.round < 0; ++i) {
    if (MachineTest::handled > 0) r = {i, m.now(), 0};
    m.delay(1);
    // The machine's clock is never ahead of the edge's, nor behind it by
    // more than the slack.
    EXPECT_LE(m.now(), edge.t);
    EXPECT_LE(edge.t - m.now(), edge.slack_) << "round " << i;
  }
  r.waits = edge.waits.size();
  return r;
}

// Within the edge's slack the machine's clock stands at each short sleep's
// deadline while the host sleeps past it: the program's millisecond polls
// see exactly what they see without slack, at the same moments of the
// machine's clock, and the host wakes for every other one.
TEST_F(MachineTest, ShortSleepsWithinTheSlackKeepTheMachinesTimeAndHalveTheWaits) {
  open_com1(&isr);
  const Micros start = edge.t;
  line->incoming.push_back(0x06);
  const PollResult exact = poll_for_a_byte(m, edge);
  ASSERT_GE(exact.round, 4) << "seen through the character time-out, four characters on";

  edge.slack_ = 1'000;
  edge.t = start + 1'000'000;
  m.delay(100);  // a long sleep: the clocks agree again
  ASSERT_EQ(m.now(), edge.t);
  const Micros restart = edge.t;
  handled = 0;
  line->incoming.push_back(0x06);
  const PollResult slack = poll_for_a_byte(m, edge);
  EXPECT_EQ(slack.round, exact.round);
  EXPECT_EQ(slack.at - restart, exact.at - start);
  EXPECT_LE(slack.waits, exact.waits / 2 + 1);
  EXPECT_GE(slack.waits, exact.waits / 2);

  // A long sleep makes up the lag: it ends with the clocks together.
  m.delay(100);
  EXPECT_EQ(m.now(), edge.t);
}

// A host that wakes late (as a real clock's does) leaves the machine's
// clock at most the slack behind, and every millisecond the program sleeps
// is a millisecond or more on it.
TEST_F(MachineTest, ShortSleepsOnALateHostStayWithinTheSlack) {
  edge.slack_ = 1'000;
  edge.late = 70;
  for (int i = 0; i < 50; ++i) {
    const Micros before = m.now();
    m.delay(1);
    EXPECT_GE(m.now() - before, 1'000u);
    EXPECT_LE(m.now(), edge.t);
    EXPECT_LE(edge.t - m.now(), 1'000u);
  }
  EXPECT_LE(edge.waits.size(), 26u);
  EXPECT_LE(m.now(), 50u * 1'070);
}

// A long sleep that news ends, after short ones that left the machine's
// clock behind the edge's: the clocks are together again as it ends, so a
// byte is taken as many microseconds after it came as without any slack.
TEST(MachineSlack, ALongSleepMakesUpTheLag) {
  std::vector<Micros> taken_after;
  for (const Micros slack : {Micros{0}, Micros{1'000}}) {
    SCOPED_TRACE(slack);
    ClockEdge edge;
    edge.slack_ = slack;
    Machine m{edge};
    auto owned = std::make_unique<test::FakeLine>();
    test::FakeLine* line = owned.get();
    m.attach(0, std::move(owned));
    pc::set_machine(&m);
    static Micros handled_at;
    handled_at = 0;
    pc_test::open_com1(m, [] {
      Machine& mm = pc::machine();
      handled_at = mm.now();
      while (mm.in(0x3FD) & 1) mm.in(0x3F8);
      mm.out(0x20, 0x20);
    });
    for (int i = 0; i < 3; ++i) m.delay(1);
    if (slack > 0) {
      EXPECT_GT(edge.t - m.now(), 0u) << "no lag to make up";
    }
    edge.news_at = edge.t + 50'000;
    edge.news = [line] { line->incoming.push_back(0x06); };
    m.delay(100);
    ASSERT_GT(handled_at, 0u) << "the byte was never taken";
    taken_after.push_back(handled_at - edge.news_at);
    pc::set_machine(nullptr);
  }
  EXPECT_EQ(taken_after[1], taken_after[0]);
}

// A byte the device has inside a short sleep's slack cuts the edge's wait
// short; the line is looked at as the sleep ends, and the program's next
// polls see it, as they would without slack.
TEST(MachineSlack, AByteThatCameInTheSlackIsServedAtTheSleepsEnd) {
  for (const Micros slack : {Micros{0}, Micros{1'000}}) {
    SCOPED_TRACE(slack);
    ClockEdge edge;
    edge.slack_ = slack;
    Machine m{edge};
    auto owned = std::make_unique<ScheduledLine>();
    ScheduledLine* line = owned.get();
    m.attach(0, std::move(owned));
    pc::set_machine(&m);
    MachineTest::handled = 0;
    pc_test::open_com1(m, &MachineTest::isr);
    for (int i = 0; i < 5; ++i) m.delay(1);
    edge.news_at = edge.t + 300;
    edge.news = [line] { line->incoming.push_back(0x06); };
    for (int i = 0; i < 50 && MachineTest::handled == 0; ++i) m.delay(1);
    EXPECT_EQ(MachineTest::handled, 1) << "the byte was never taken";
    EXPECT_TRUE(line->incoming.empty());
    pc::set_machine(nullptr);
  }
}

// In the program's delay(1) loop the machine may fall behind the host by
// the edge's polling slack: the host sleeps once for many of the loop's
// milliseconds, and the machine runs them through, each a millisecond on
// its clock. The loop sees the byte at the same round and the same moment
// of the machine's clock as with no slack at all. Whatever the program
// then does that reaches the line (a byte sent) brings the machine's clock
// back within the ordinary slack first; and a sleep that is not a poll of
// memory (the BIOS waiting for the transmitter) never falls behind.
TEST_F(MachineTest, APollingRunMayFallBehindAndCatchesUpBeforeTheLineSeesAnything) {
  open_com1(&isr);
  const Micros start = edge.t;
  line->incoming.push_back(0x06);
  const PollResult exact = poll_for_a_byte(m, edge);
  ASSERT_GE(exact.round, 4);

  edge.slack_ = 1'000;
  edge.polling_ = 16'000;
  edge.t = start + 1'000'000;
  m.delay(100);
  const Micros restart = edge.t;
  handled = 0;
  edge.waits.clear();
  line->incoming.push_back(0x06);
  PollResult behind;
  for (int i = 0; i < 100 && behind.round < 0; ++i) {
    if (handled > 0) behind = {i, m.now(), 0};
    m.delay(1);
    EXPECT_LE(m.now(), edge.t);
    EXPECT_LE(edge.t - m.now(), edge.polling_ + edge.slack_) << "round " << i;
  }
  EXPECT_EQ(behind.round, exact.round);
  EXPECT_EQ(behind.at - restart, exact.at - start);
  EXPECT_LE(edge.waits.size(), 2u) << "a wait for every few of the loop's milliseconds";
  EXPECT_GT(edge.behind, 0);

  // Behind again, then a byte sent: the clock is in step before it goes.
  for (int i = 0; i < 3; ++i) m.delay(1);
  ASSERT_GT(edge.t - m.now(), edge.slack_) << "not behind";
  m.out(0x3F8, 'X');
  EXPECT_LE(edge.t - m.now(), edge.slack_);

  // The BIOS's own waits keep to the ordinary slack.
  line->modem = {.cts = true, .dsr = true, .ri = false, .dcd = true};
  line->wire_free = m.now() + 5'000;
  const int behind_before = edge.behind;
  m.bioscom(1, 'Y', 0);
  EXPECT_EQ(edge.behind, behind_before);
  EXPECT_LE(edge.t - m.now(), edge.slack_);
}

// A short sleep that news ends while the edge's clock still stands within
// the slack of its start leaves the machine's clock at the deadline, not
// wrapped round.
TEST(MachineSlack, ASleepInTheClocksFirstMomentsStaysWithIt) {
  ClockEdge edge;
  edge.slack_ = 1'000;
  edge.polling_ = 16'000;
  edge.news_at = 1'500;
  edge.news = [] {};
  Machine m{edge};
  m.delay(1);
  EXPECT_EQ(m.now(), 1'000u);
  EXPECT_LE(m.now(), edge.t);
}

// While a child runs the machine serves the line and sleeps until what
// comes next, no more often: a byte that arrives is taken by the handler
// through the UART's character time-out, and with nothing more scheduled
// the last wait has no deadline, ended by the child at its moment.
TEST_F(MachineTest, SystemServesTheLineAndWaitsForTheChildsEnd) {
  open_com1(&isr);
  edge.child_time = 500'000;
  line->incoming.push_back(0x06);
  edge.waits.clear();
  const Micros start = edge.t;
  EXPECT_EQ(m.system("edit leitmemf.txt"), 5);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(edge.t, start + 500'000);
  // Two waits: for the character time-out (four character times at 9600
  // baud), then for nothing but the child.
  ASSERT_EQ(edge.waits.size(), 2u) << "a wait that polls";
  EXPECT_GE(edge.waits[0], start + 4 * 1'040);
  EXPECT_LT(edge.waits[0], start + 5 * 1'040);
  EXPECT_EQ(edge.waits[1], pc::kNever);
}

TEST_F(MachineTest, BiosDataAreaAndAbsentPort) {
  m.attach(2, nullptr, 0);
  EXPECT_EQ(m.peek(0x40, 0), 0x3F8u);
  EXPECT_EQ(m.peek(0x40, 2), 0x2F8u);
  EXPECT_EQ(m.peek(0x40, 4), 0u);
  EXPECT_EQ(m.peek(0x40, 6), 0x2E8u);
  EXPECT_EQ(m.in(0x3E8 + 5), 0xFF);  // nothing answers there
  EXPECT_TRUE(m.bioscom(1, 'x', 2) & 0x8000);
}

TEST_F(MachineTest, StartupVectorsAreDistinct) {
  EXPECT_NE(Machine::startup_handler(0x0B), Machine::startup_handler(0x0C));
  EXPECT_EQ(m.vector(0x0C), Machine::startup_handler(0x0C));
  m.set_vector(0x0C, &isr);
  EXPECT_EQ(m.vector(0x0C), &isr);
}

}  // namespace

namespace {

// COM1 and COM3 share IRQ 4. Each UART with OUT2 on drives the line, low
// while it has nothing to ask, so the line rises only when every UART
// driving it asks; one with OUT2 off is off the line.
TEST_F(MachineTest, UartsSharingAnIrqLineBlockEachOtherWithOut2On) {
  auto l3 = std::make_unique<test::FakeLine>();
  test::FakeLine* line3 = l3.get();
  m.attach(2, std::move(l3));
  m.out(0x3EA, 0xC7);   // COM3: FIFO on at 14
  m.out(0x3EC, 0x0B);   // DTR, RTS, OUT2
  m.out(0x3E9, 0x01);   // the receive interrupt
  m.out(0x3FC, 0x0B);   // COM1 idle, OUT2 on
  for (int i = 0; i < 14; ++i) line3->incoming.push_back(1);
  m.call();
  EXPECT_TRUE(m.uart(2).irq_line());
  EXPECT_EQ(m.pic().requested() & 0x10, 0);  // held low by COM1
  m.out(0x3FC, 0x03);                        // COM1 off the line
  EXPECT_EQ(m.pic().requested() & 0x10, 0x10);
  m.pic().acknowledge(4);
  m.out(0x20, 0x20);

  // Both asking keeps the line high; once either has been answered it
  // holds the line low again, whatever the other asks.
  m.out(0x3FA, 0xC7);
  m.out(0x3F9, 0x01);
  for (int i = 0; i < 14; ++i) line->incoming.push_back(2);
  m.out(0x3FC, 0x0B);
  m.call();
  EXPECT_TRUE(m.uart(0).irq_line());
  EXPECT_EQ(m.pic().requested() & 0x10, 0);  // no new edge: it stayed high
  while (m.in(0x3ED) & 1) m.in(0x3E8);         // COM3 answered
  for (int i = 0; i < 14; ++i) line3->incoming.push_back(3);
  while (m.in(0x3FD) & 1) m.in(0x3F8);         // COM1 answered
  m.call();
  EXPECT_TRUE(m.uart(2).irq_line());
  EXPECT_EQ(m.pic().requested() & 0x10, 0);  // COM1 holds it low
  m.out(0x3FC, 0x03);
  EXPECT_EQ(m.pic().requested() & 0x10, 0x10);
}

}  // namespace
