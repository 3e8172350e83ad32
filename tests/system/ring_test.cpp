// The receive side: the interrupt handler and its ring, flow control, and
// the waits of getdado with their window and prompt.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "conio.h"
#include "pc.h"
#include "serial.h"
#include "system_test.h"

namespace systest {
namespace {

// At 9600 baud 8N1 a byte is 10 bits on the wire.
constexpr Micros kChar = 1042;

std::string log_text;

std::string mcr_bit0() { return (pc::machine().uart(0).mcr() & 1) ? "1" : "0"; }

TEST(Ring, ABurstOfFourteenIsOneInterrupt) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    lines->attach(m, 0, std::make_unique<ScriptedPeer>())
        .send_at(20 * kMs, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd'});
  };
  s.program = [] {
    init_com();
    const auto before = pc::machine().interrupts_taken();
    delay(100);
    log_text = std::to_string(pc::machine().interrupts_taken() - before);
    return 0;
  };
  s.report = [](pc::Machine&) {
    return log_text + " " + std::string(bufin, bufin + ptr_ins) + " " + std::to_string(ptr_ins) + " " +
           std::to_string(tem_dado);
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "1 0123456789abcd 14 1");
}

TEST(Ring, WrapsAfterSlot39999) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) { lines->attach(m, 0, std::make_unique<ScriptedPeer>()).send_at(20 * kMs, {'A', 'B', 'C'}); };
  s.program = [] {
    init_com();
    ptr_ins = ptr_ret = 39998;
    delay(100);
    log_text = std::string(1, static_cast<char>(bufin[39998])) + static_cast<char>(bufin[39999]) +
               static_cast<char>(bufin[0]) + " ins " + std::to_string(ptr_ins) + " got ";
    for (int i = 0; i < 3; ++i) {
      log_text += static_cast<char>(getdado(300));
      log_text += " ret " + std::to_string(ptr_ret) + " " + std::to_string(tem_dado) + ";";
    }
    return 0;
  };
  s.report = [](pc::Machine&) { return log_text; };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "ABC ins 1 got A ret 39999 1;B ret 0 1;C ret 1 0;");
}

// The handler drops the flow-control bit above 39950 unread bytes, getd
// raises it again below 39940; in between neither touches it.
// The fill is counted across the ring's end as well: with the retrieval
// index at 30000 the insertion index has wrapped past slot 39999.
TEST(Ring, FlowControlThresholds) {
  for (std::uint16_t from : {std::uint16_t{0}, std::uint16_t{30000}}) {
    SCOPED_TRACE(from);
    auto lines = std::make_shared<Lines>();
    Scenario s;
    s.setup = [lines](pc::Machine& m) {
      lines->attach(m, 0, std::make_unique<ScriptedPeer>()).send_at(20 * kMs, {'a'}).send_at(40 * kMs, {'b'});
    };
    s.program = [from] {
      init_com();
      ptr_ret = from;
      ptr_ins = static_cast<std::uint16_t>((from + 39949) % 40000);
      tem_dado = 1;
      delay(30);  // 'a' stored: 39950 unread
      log_text = mcr_bit0();
      delay(20);  // 'b': 39951
      log_text += mcr_bit0() + " ";
      for (int i = 0; i < 12; ++i) {
        getd();  // down to 39939
        log_text += mcr_bit0();
      }
      return 0;
    };
    s.report = [](pc::Machine&) { return log_text; };
    Result r = emulated::run(s);
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(r.report, "10 000000000001");
  }
}

// A stream that ignores flow control: the ring fills to its 40000 bytes and
// holds them; what comes after is dropped and counted, never stored over an
// unread byte. The 40000 come back in order, tem_dado 1 up to the last.
TEST(Ring, AFloodKeepsEveryStoredByteAndCountsTheRest) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    std::vector<std::uint8_t> flood(45000);
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<std::uint8_t>(i % 251);
    auto& line = lines->attach(m, 0, std::make_unique<ScriptedPeer>());
    line.send_at(20 * kMs, flood);
    lines->line[0]->record(false);
  };
  s.program = [] {
    init_com();
    delay(50'000);
    log_text = "full " + std::to_string(ptr_ins) + " " + std::to_string(ptr_ret) + " " + std::to_string(tem_dado) +
               " lost " + std::to_string(perdidos) + " RTS " + mcr_bit0();
    std::optional<std::size_t> wrong, flag_gone;
    for (std::size_t i = 0; i < 40000; ++i) {
      if (getdado(300) != i % 251 && !wrong) wrong = i;
      if (tem_dado == 0 && i < 39999 && !flag_gone) flag_gone = i;
    }
    log_text += " wrong " + (wrong ? std::to_string(*wrong) : std::string("none")) + " flag " +
                (flag_gone ? std::to_string(*flag_gone) : std::string("kept")) + " end " + std::to_string(tem_dado);
    return 0;
  };
  s.report = [](pc::Machine&) { return log_text; };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "full 0 0 1 lost 5000 RTS 0 wrong none flag kept end 0");
}

// While a child program runs (the editor), the PC goes on taking its
// interrupts: a stream longer than the ring keeps arriving, fills it to the
// handler's threshold, and the flow-control bit holds the peer off with
// nothing lost. The child's end ends the wait at its moment. Afterwards the
// peer is let go again as the ring is read, and every byte comes in order.
TEST(Ring, TheLineIsServedWhileAChildRuns) {
  auto lines = std::make_shared<Lines>();
  constexpr std::size_t kStream = 45000;
  Scenario s;
  s.child_time = 60 * kSec;  // longer than the stream takes to fill the ring
  s.setup = [lines](pc::Machine& m) {
    std::vector<std::uint8_t> stream(kStream);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i % 251);
    lines->attach(m, 0, std::make_unique<ScriptedPeer>()).obey_flow_control().send_at(20 * kMs, stream);
    lines->line[0]->record(false);
  };
  s.program = [lines] {
    init_com();
    const auto taken = pc::machine().interrupts_taken();
    const Micros t0 = pc::machine().now();
    const int status = dos_system("edit leitmemf.txt");
    const Micros took = pc::machine().now() - t0;
    const std::uint64_t sent = lines->device<ScriptedPeer>(0).bytes_sent();
    log_text = "status " + std::to_string(status) + " late " + std::to_string(took - 60 * kSec) +
               " interrupts " + std::to_string(pc::machine().interrupts_taken() - taken > 2000) + " held " +
               std::to_string(ptr_ins > 39950 && ptr_ins == sent) + " DTR " + mcr_bit0() + " lost " +
               std::to_string(perdidos) + ";";
    std::optional<std::size_t> wrong;
    for (std::size_t i = 0; i < kStream; ++i) {
      if (getdado(300) != i % 251 && !wrong) wrong = i;
    }
    log_text += " wrong " + (wrong ? std::to_string(*wrong) : std::string("none")) + " lost " +
                std::to_string(perdidos) + " left " + std::to_string(tem_dado);
    return 0;
  };
  s.report = [](pc::Machine&) { return log_text; };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  // Late by the microsecond of dos_system's own platform call, no more.
  EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
  EXPECT_EQ(r.report, "status 0 late 1 interrupts 1 held 1 DTR 0 lost 0; wrong none lost 0 left 0");
}

// --- getdado ------------------------------------------------------------------------

TEST(GetDado, AWaitingByteComesAtOnceWithoutAWindow) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) { lines->attach(m, 0, std::make_unique<ScriptedPeer>()).send_at(20 * kMs, {0x06}); };
  s.program = [] {
    init_com();
    delay(50);
    const Micros t0 = pc::machine().now();
    const unsigned v = getdado(300);
    log_text = std::to_string(v) + " " + std::to_string(pc::machine().now() - t0 < 100);
    return 0;
  };
  s.report = [](pc::Machine&) { return log_text; };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "6 1");
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(r.row_text(row), std::string(80, ' '));
}

// A lone byte reaches the ring by the UART's character time-out (four
// character times after it arrived); getdado gives it within about 1 ms.
TEST(GetDado, AByteDuringTheQuietPollingComesWithinAMillisecond) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) { lines->attach(m, 0, std::make_unique<ScriptedPeer>()).send_at(40 * kMs, {0x41}); };
  s.program = [] {
    init_com();
    delay(20);
    log_text = std::to_string(getdado(300));
    return 0;
  };
  s.report = [](pc::Machine&) { return log_text; };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "65");
  const Micros stored = 40 * kMs + kChar + 4 * kChar;
  EXPECT_GE(r.time, stored);
  EXPECT_LE(r.time, stored + 1100);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(r.row_text(row), std::string(80, ' '));
}

// The waiting window: a dot every 15 ticks of 100 ms, the prompt at tick
// 300 or at the end of the tick in which a key came. Keys typed before the
// window opened are dropped. The prompt drops keys but S and N.
struct WaitCase {
  const char* name;
  emulated::KeyScript keys;  // timed keys, and answers typed at the prompts
  int dots;                  // on the window's row 2 at the end
  Micros end;                // about when the run ended (the last prompt)
};

class WaitingWindow : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitingWindow, DotsAndPrompt) {
  const WaitCase& c = GetParam();
  Scenario s;
  s.keys = c.keys;
  s.program = [] {
    getcomdefaults();
    open_com();
    getdado(300);
    return 1;  // never: there is no byte
  };
  s.report = [](pc::Machine& m) {
    return std::string(m.vector(0x0C) == pc::Machine::startup_handler(0x0C) ? "closed" : "open");
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.report, "closed");  // "N" left through sai
  EXPECT_EQ(r.text(15, 12, 51), "\xDB" + std::string(49, '\xDF') + "\xDB");
  EXPECT_EQ(r.text(16, 13, 49), "Aguardando recepcao!" + std::string(29, ' '));
  EXPECT_EQ(r.text(16, 14, 49), std::string(c.dots, '.') + std::string(49 - c.dots, ' '));
  EXPECT_EQ(r.text(16, 15, 49), "TIMEOUT DE RECEPCAO - Retentar (S/N)?" + std::string(12, ' '));
  EXPECT_TRUE(all_attr(r, 16, 13, 64, 17, 0x1F));
  // Each tick costs a few microseconds of calls beyond its 100 ms.
  EXPECT_GE(r.time, c.end);
  EXPECT_LT(r.time, c.end + 20 * kMs);
}

emulated::KeyScript at(Micros t, std::uint8_t k, const std::string& answers = "") {
  emulated::KeyScript s;
  s.at(t, k).keys(answers);
  return s;
}

emulated::KeyScript answers(const std::string& a) {
  emulated::KeyScript s;
  s.keys(a);
  return s;
}

// Phase 1 ends at about 100 ms; tick k ends at about 100 ms + k * 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Ticks, WaitingWindow,
    ::testing::Values(
        WaitCase{"NoKeyTwentyDotsAtTick300", answers("n"), 20, 30'100 * kMs},
        WaitCase{"KeyInTick14NoDotYet", at(1'450 * kMs, 'x', "N"), 0, 1'500 * kMs},
        WaitCase{"KeyInTick15FirstDot", at(1'550 * kMs, 'x', "n"), 1, 1'600 * kMs},
        // The key pressed in the window is the prompt's first key.
        WaitCase{"KeyPressedIsTheFirstAnswer", at(1'550 * kMs, 'n'), 1, 1'600 * kMs},
        // Typed during the quiet polling: dropped when the window opens.
        WaitCase{"KeysBeforeTheWindowDropped", at(50 * kMs, 'n').at(60 * kMs, 'x').keys("n"), 20, 30'100 * kMs},
        // Other keys at the prompt are dropped; "s" clears the window and
        // counts again from 0: a key 46 ticks later, three dots.
        WaitCase{"RetryClearsAndRestarts", answers("ab\rs").at(30'100 * kMs + 4'550 * kMs, 'x').keys("Qn"), 3,
                 30'100 * kMs + 4'600 * kMs},
        WaitCase{"UpperCaseRetry", answers("SN"), 20, 60'100 * kMs}),
    [](const auto& tc) { return std::string(tc.param.name); });


// --- trash_data_rx --------------------------------------------------------------------

// What the line sends, from `from` on: `count` bytes, one every `every`
// (back to back when 0).
struct Stream {
  Micros from = 0;
  std::size_t count = 0;
  Micros every = 0;
};

struct TrashCase {
  const char* name;
  Stream stream;
  std::optional<Micros> key_at;  // a key typed at this moment
  Micros start;                  // when the drain is called
  Micros end_min, end_max;       // when it returns
  std::size_t taken_min;         // bytes it took off the ring, at least
  bool line_still_sends;         // bytes came on after it returned
};

class TrashDataRx : public ::testing::TestWithParam<TrashCase> {};

// The drain ends once the line has been quiet for 100 ms; when it never is,
// after about 3 s all the same; and at once when a key waits, the ring
// emptied and the key left for the caller.
TEST_P(TrashDataRx, EndsQuietAfterThreeSecondsOrAtAKey) {
  const TrashCase c = GetParam();
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines, c](pc::Machine& m) {
    auto& p = lines->attach(m, 0, std::make_unique<ScriptedPeer>());
    if (c.stream.every == 0) {
      p.send_at(c.stream.from, std::vector<std::uint8_t>(c.stream.count, 'x'));
    } else {
      for (std::size_t i = 0; i < c.stream.count; ++i) p.send_at(c.stream.from + Micros(i) * c.stream.every, {'x'});
    }
  };
  if (c.key_at) s.keys.at(*c.key_at, 'k');
  s.program = [c] {
    init_com();
    RTS(0);
    delay(static_cast<unsigned>(c.start / kMs));
    const std::uint32_t before = tomados;
    trash_data_rx();
    const Micros end = pc::machine().now();
    const int waiting = kbhit();
    log_text = std::to_string(end) + " " + std::to_string(tomados - before) + " " + std::to_string(tem_dado) + " " +
               mcr_bit0() + " " + std::to_string(waiting);
    if (waiting) log_text += " " + std::string(1, static_cast<char>(getch()));
    return 0;
  };
  s.report = [lines](pc::Machine&) { return log_text + " " + std::to_string(lines->device<ScriptedPeer>(0).bytes_sent()); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  std::istringstream in(r.report);
  Micros end = 0;
  std::size_t taken = 0, sent = 0;
  int unread = -1, waiting = -1;
  std::string rts, key;
  in >> end >> taken >> unread >> rts >> waiting;
  if (waiting) in >> key;
  in >> sent;
  EXPECT_GE(end, c.end_min);
  EXPECT_LE(end, c.end_max);
  EXPECT_GE(taken, c.taken_min);
  EXPECT_EQ(rts, "1");
  EXPECT_EQ(waiting, c.key_at ? 1 : 0);
  EXPECT_EQ(key, c.key_at ? "k" : "");
  EXPECT_EQ(sent > taken + (unread ? 1 : 0), c.line_still_sends) << sent << " sent, " << taken << " taken";
  // What had come when it returned was all taken.
  if (!c.line_still_sends) {
    EXPECT_EQ(unread, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drains, TrashDataRx,
    ::testing::Values(
        // Nothing pending: RTS set, 100 ms, back.
        TrashCase{"NothingPending", {}, std::nullopt, 50 * kMs, 150 * kMs, 151 * kMs, 0, false},
        // A burst of 2000 bytes back to back: 100 ms after its last byte.
        TrashCase{"ABurstThenQuiet", {60 * kMs, 2000, 0}, std::nullopt, 50 * kMs, 60 * kMs + 2000 * kChar + 100 * kMs,
                  60 * kMs + 2000 * kChar + 210 * kMs, 2000, false},
        // A device that sends a byte every 50 ms, for far longer than the
        // drain may last: 30 waits of 100 ms, then back.
        TrashCase{"ChatterEvery50msGivesUpAfterThreeSeconds", {0, 2000, 50 * kMs}, std::nullopt, 50 * kMs,
                  3050 * kMs, 3200 * kMs, 55, true},
        // A steady stream at the line's pace: the same.
        TrashCase{"AStreamWithoutPause", {0, 20000, 0}, std::nullopt, 50 * kMs, 3050 * kMs, 3200 * kMs, 2900, true},
        // A key in the middle of it: back at the end of that wait, the key
        // still waiting.
        TrashCase{"AKeyEndsItAtTheEndOfTheWait", {0, 2000, 50 * kMs}, 1'050 * kMs, 500 * kMs, 1'050 * kMs,
                  1'110 * kMs, 20, true},
        // A key already waiting: the ring is emptied and it returns without
        // waiting at all.
        TrashCase{"AKeyAlreadyWaiting", {0, 200, 0}, 10 * kMs, 300 * kMs, 300 * kMs, 301 * kMs, 200, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A line faster than any drain, as a pseudo-terminal written to without a
// pause is: whenever the UART has room, bytes are there. Like a host line
// without modem lines it holds off while the PC's flow control pin (DTR,
// bit 0 of the modem control register) is down.
class FloodLine : public pc::Line {
 public:
  void configure(const pc::LineSettings&, Micros) override {}
  void set_outputs(bool dtr, bool, Micros) override { dtr_ = dtr; }
  bool transmit(std::uint8_t, Micros) override { return true; }
  pc::ModemInputs inputs(Micros) override { return {.cts = true, .dsr = true, .ri = false, .dcd = true}; }
  int receive(std::uint8_t* into, int room, Micros) override {
    if (!dtr_) return 0;
    std::fill(into, into + room, static_cast<std::uint8_t>('x'));
    sent_ += static_cast<std::uint64_t>(room);
    return room;
  }
  Micros next_event(Micros now) override { return dtr_ ? now : pc::kNever; }
  std::uint64_t sent() const { return sent_; }

 private:
  bool dtr_ = false;
  std::uint64_t sent_ = 0;
};

// Under a flood the drain never sees the ring empty: it ends all the same,
// after about 3 s, or soon after a key. Which of them, and how many bytes
// it took, the report tells.
TEST(TrashDataRx, AFloodIsBoundedToo) {
  for (std::optional<Micros> key_at : {std::optional<Micros>{}, std::optional<Micros>{1 * kSec}}) {
    SCOPED_TRACE(key_at ? "a key at 1 s" : "no key");
    auto flood = std::make_shared<FloodLine*>(nullptr);
    Scenario s;
    s.setup = [flood](pc::Machine& m) {
      auto line = std::make_unique<FloodLine>();
      *flood = line.get();
      m.attach(0, std::move(line));
    };
    if (key_at) s.keys.at(*key_at, 'k');
    s.program = [] {
      init_com();
      delay(50);
      const Micros start = pc::machine().now();
      const unsigned first_tick = peek(0x40, 0x6C);
      const std::uint32_t before = tomados;
      trash_data_rx();
      const unsigned ticks = (peek(0x40, 0x6C) - first_tick) & 0xFFFF;
      log_text = std::to_string(pc::machine().now() - start) + " " + std::to_string(pc::machine().now()) + " " +
                 std::to_string(tomados - before) + " " + std::to_string(kbhit()) + " " + std::to_string(ticks);
      return 0;
    };
    s.report = [](pc::Machine&) { return log_text; };
    Result r = emulated::run(s);
    ASSERT_TRUE(ran(r));
    std::istringstream in(r.report);
    Micros took = 0, end = 0;
    std::uint64_t taken = 0;
    int waiting = -1;
    unsigned ticks = 0;
    in >> took >> end >> taken >> waiting >> ticks;
    if (key_at) {
      // Soon after the key: what the ring held then is thrown away too.
      EXPECT_GE(end, *key_at);
      EXPECT_LE(end, *key_at + 200 * kMs);
      EXPECT_EQ(waiting, 1);
    } else {
      EXPECT_GE(took, 3 * kSec);
      EXPECT_LE(took, 3'200 * kMs);
      EXPECT_EQ(waiting, 0);
      // It gives up in the 56th tick of the timer, at the first byte there.
      EXPECT_EQ(ticks, 56u);
    }
    // It was a flood: far more than a line at 9600 baud brings.
    EXPECT_GT(taken, 10 * took / kChar);
  }
}

}  // namespace
}  // namespace systest
