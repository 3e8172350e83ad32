// The printer detection and the port selection menu.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "main.h"
#include "conio.h"
#include "pc.h"
#include "serial.h"
#include "system_test.h"

namespace systest {
namespace {

using Inputs = pc::ModemInputs;
constexpr Inputs kAllOn{.cts = true, .dsr = true, .ri = false, .dcd = true};

std::string trimmed(std::string t) {
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

const std::vector<std::string> kFailure = {
    "", "", "  [0] - Configura Outra Porta", "  [1] - Retenta", "  [2] - Ignora o aviso e continua",
    "  [ESC] - Sai do proograma"};

// The failure window's inside (rows 6 to 14, columns 11 to 69), trimmed.
std::vector<std::string> failure_window(const Result& r) {
  std::vector<std::string> v;
  for (int row = 6; row <= 11; ++row) v.push_back(trimmed(r.text(11, row, 59)));
  return v;
}

std::vector<std::string> failure_on(int com) {
  std::vector<std::string> v = kFailure;
  v[0] = "  Nao foi possivel detetar a impressora em COM" + std::to_string(com);
  return v;
}

// The detection on its own: found, it returns without a window; not found,
// its window stays and ESC ends the program.
struct DetectCase {
  const char* name;
  Inputs inputs;
  // (delay after the request, bytes) answers
  std::vector<std::pair<Micros, std::vector<std::uint8_t>>> replies;
  bool found;
  bool sent;  // the request went out
};

class Detection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detection, FoundOrFailureWindow) {
  const DetectCase c = GetParam();
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines, c](pc::Machine& m) {
    auto& p = lines->attach(m, 0, std::make_unique<ScriptedPeer>(c.inputs));
    for (const auto& [d, bytes] : c.replies) p.on(kStatusRequest, bytes, d);
  };
  s.keys.key(27);
  s.program = [] {
    init_com();
    check_printer();
    return 7;  // returned: found
  };
  s.report = [lines](pc::Machine& m) {
    std::string t;
    Micros last = 0;
    for (const auto& b : lines->line[0]->sent()) {
      t += hex(std::vector<std::uint8_t>{b.value});
      if (last) t += "+" + std::to_string(b.time - last);
      t += " ";
      last = b.time;
    }
    return t + (m.vector(0x0C) == pc::Machine::startup_handler(0x0C) ? "closed" : "open");
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  // Back to back at the line's pace: one character time apart.
  const std::string wire = "02 04+1042 00+1042 1B+1042 13+1042 2E+1042 00+1042 ";
  if (c.found) {
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.keys_left, 1u);
    EXPECT_EQ(r.report, wire + "open");
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(r.row_text(row), std::string(80, ' ')) << row;
    // Three waits of 100 ms in the attempt, one in the trash before it.
    EXPECT_LT(r.time, 420 * kMs);
  } else {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.report, (c.sent ? wire : std::string()) + "closed");
    EXPECT_EQ(failure_window(r), failure_on(1));
    EXPECT_EQ(r.text(10, 5, 61), "\xDB" + std::string(59, '\xDF') + "\xDB");
    EXPECT_TRUE(all_attr(r, 10, 5, 70, 16, 0x1F));
  }
}

const std::vector<std::uint8_t> kAck = {0x06, 0x00, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Replies, Detection,
    ::testing::Values(
        DetectCase{"Ack", kAllOn, {{5 * kMs, kAck}}, true, true},
        // The status bytes' values play no part.
        DetectCase{"AckWithErrorBits", kAllOn, {{5 * kMs, {0x06, 0xFF, 0xFF}}}, true, true},
        DetectCase{"RingIndicatorIgnored", {.cts = true, .dsr = true, .ri = true, .dcd = true}, {{5 * kMs, kAck}},
                   true, true},
        // One of carrier, data set ready, clear to send off: nothing is sent.
        DetectCase{"CarrierOff", {.cts = true, .dsr = true, .ri = false, .dcd = false}, {{5 * kMs, kAck}}, false,
                   false},
        DetectCase{"DataSetReadyOff", {.cts = true, .dsr = false, .ri = false, .dcd = true}, {{5 * kMs, kAck}},
                   false, false},
        DetectCase{"ClearToSendOff", {.cts = false, .dsr = true, .ri = false, .dcd = true}, {{5 * kMs, kAck}},
                   false, false},
        DetectCase{"Silent", kAllOn, {}, false, true},
        DetectCase{"OneStatusByte", kAllOn, {{5 * kMs, {0x06, 0x00}}}, false, true},
        DetectCase{"Nak", kAllOn, {{5 * kMs, {0x15, 0x00, 0x00}}}, false, true},
        DetectCase{"OtherFirstByte", kAllOn, {{5 * kMs, {0x41, 0x00, 0x00}}}, false, true},
        // The acknowledgement must be in the ring 100 ms after the request
        // (the UART's character time-out included), each status byte 100 ms
        // after the byte before it was taken.
        DetectCase{"AckIn80ms", kAllOn, {{80 * kMs, kAck}}, true, true},
        DetectCase{"AckIn100ms", kAllOn, {{100 * kMs, kAck}}, false, true},
        DetectCase{"StatusBytesSpaced", kAllOn,
                   {{5 * kMs, {0x06}}, {90 * kMs, {0x00}}, {180 * kMs, {0x00}}}, true, true},
        DetectCase{"SecondStatusByteLate", kAllOn,
                   {{5 * kMs, {0x06}}, {90 * kMs, {0x00}}, {300 * kMs, {0x00}}}, false, true},
        // The ACK is taken 100 ms after the request: each status byte 80 ms
        // after the byte before it was taken is in time, one 130 ms after
        // is not.
        DetectCase{"EachStatusByte80msAfterTheLast", kAllOn,
                   {{5 * kMs, {0x06}}, {180 * kMs, {0x00}}, {280 * kMs, {0x00}}}, true, true},
        DetectCase{"FirstStatusByte130msAfterTheAck", kAllOn, {{5 * kMs, {0x06}}, {230 * kMs, {0x00, 0x00}}}, false,
                   true},
        DetectCase{"SecondStatusByte130msAfterTheFirst", kAllOn,
                   {{5 * kMs, {0x06}}, {180 * kMs, {0x00}}, {330 * kMs, {0x00}}}, false, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A line that never goes quiet (another device sending every 50 ms, a
// flood faster than the drain): the detection's wait for quiet gives up
// after about 3 s, as the main loop's does, and the failure window says that
// the line kept sending; nothing was sent into the stream.
TEST(Detection, ALineThatKeepsSendingFailsWithinTheBound) {
  for (bool flood : {false, true}) {
    SCOPED_TRACE(flood ? "a flood" : "a byte every 50 ms");
    auto lines = std::make_shared<Lines>();
    auto flood_line = std::make_shared<FloodLine*>(nullptr);
    Scenario s;
    s.setup = [lines, flood, flood_line](pc::Machine& m) {
      if (flood) {
        auto line = std::make_unique<FloodLine>();
        *flood_line = line.get();
        m.attach(0, std::move(line));
        return;
      }
      auto& p = lines->attach(m, 0, std::make_unique<ScriptedPeer>());
      for (int i = 0; i < 1000; ++i) p.send_at(Micros(i) * 50 * kMs, {'x'});
      p.on(kStatusRequest, kAck, 5 * kMs);
    };
    s.keys.key(27);
    s.program = [] {
      init_com();
      check_printer();
      return 7;
    };
    s.report = [lines, flood_line](pc::Machine&) {
      return std::to_string(*flood_line != nullptr ? (*flood_line)->transmitted() : lines->line[0]->sent().size());
    };
    Result r = emulated::run(s);
    ASSERT_TRUE(ran(r));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.report, "0") << "nothing sent";
    std::vector<std::string> window = failure_on(1);
    window.insert(window.begin() + 1, "  A linha nao parou de enviar dados");
    window.pop_back();
    EXPECT_EQ(failure_window(r), window);
    // 56 ticks of the timer from the drain's start, and ESC at once.
    EXPECT_GE(r.time, 3'070 * kMs);
    EXPECT_LT(r.time, 3'300 * kMs);
  }
}

// A printer still sending when the detection starts (the rest of a reading
// whose program was ended): the first attempt gives up on the line after
// about 3 s; "1" (Retenta) drains again, lets it finish, asks only once the
// line has been quiet for 100 ms, and the printer is found. A key ends the
// wait at once: the failure window without the line's note, nothing sent
// into the stream.
TEST(Detection, APrinterStillSendingIsFoundByRetenta) {
  constexpr std::size_t kRest = 5000;  // about 5.2 s at the line's pace
  for (bool key : {false, true}) {
    SCOPED_TRACE(key ? "a key at 2 s" : "Retenta");
    auto lines = std::make_shared<Lines>();
    Scenario s;
    s.setup = [lines](pc::Machine& m) {
      auto& p = lines->attach(m, 0, std::make_unique<ScriptedPeer>());
      p.send_at(0, std::vector<std::uint8_t>(kRest, 'r'));
      p.on(kStatusRequest, kAck, 5 * kMs);
    };
    if (key) {
      s.keys.at(2 * kSec, 'k').key(27);
    } else {
      s.keys.key('1', 200 * kMs);
    }
    s.program = [] {
      init_com();
      check_printer();
      return 7;  // returned: found
    };
    s.report = [lines](pc::Machine&) {
      const auto& sent = lines->line[0]->sent();
      const auto& came = lines->line[0]->delivered();
      return std::to_string(sent.size()) + " " + std::to_string(sent.empty() ? 0 : sent.front().time) + " " +
             std::to_string(came.size() < kRest ? 0 : came[kRest - 1].time);
    };
    Result r = emulated::run(s);
    ASSERT_TRUE(ran(r));
    std::istringstream in(r.report);
    std::size_t sent = 0;
    Micros first_sent = 0, rest_ended = 0;
    in >> sent >> first_sent >> rest_ended;
    if (key) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(failure_window(r), failure_on(1));
      EXPECT_EQ(sent, 0u);
      EXPECT_LT(r.time, 2'200 * kMs);
    } else {
      EXPECT_EQ(r.exit_code, 7);
      EXPECT_EQ(r.keys_left, 0u) << "the failure window took the 1";
      EXPECT_EQ(sent, kStatusRequest.size());
      ASSERT_GT(rest_ended, 5 * kSec);
      EXPECT_GE(first_sent, rest_ended + 100 * kMs);
      EXPECT_LT(first_sent, rest_ended + 200 * kMs);
    }
  }
}

// The failure window's choices, in whole runs: COM1 has a printer that
// answers only once its carrier is on (from 1 s); COM2 one that answers.
struct ChoiceCase {
  const char* name;
  emulated::KeyScript keys;
  std::size_t com1_requests, com2_requests;
  bool at_menu;  // the run ended at the main menu (else in the failure window)
  int failure_com;
};

class FailureWindow : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(FailureWindow, FourChoices) {
  const ChoiceCase& c = GetParam();
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    auto& com1 = answering_peer(m, *lines, 0);
    com1.modem_at(0, {.cts = true, .dsr = true, .ri = false, .dcd = false});
    com1.modem_at(1 * kSec, kAllOn);
    answering_peer(m, *lines, 1);
  };
  s.keys = c.keys;
  s.report = [lines](pc::Machine&) {
    return std::to_string(lines->line[0]->sent().size() / 7) + " " + std::to_string(lines->line[1]->sent().size() / 7);
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.report, std::to_string(c.com1_requests) + " " + std::to_string(c.com2_requests));
  if (c.at_menu) {
    EXPECT_EQ(r.text(32, 2, 12), "KORVANIX S/A");
  } else {
    EXPECT_EQ(failure_window(r), failure_on(c.failure_com));
  }
}

emulated::KeyScript keys(std::initializer_list<std::pair<Micros, std::string>> k) {
  emulated::KeyScript s;
  for (const auto& [after, codes] : k) s.keys(codes, after);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FailureWindow,
    ::testing::Values(
        // ESC leaves at once, through the orderly exit.
        ChoiceCase{"Esc", keys({{0, "\x1B"}}), 0, 0, false, 1},
        // Keys that are no choice do nothing.
        ChoiceCase{"OthersIgnored", keys({{0, "x3\r "}, {0, "\x1B"}}), 0, 0, false, 1},
        // "2": on without the printer; the main menu.
        ChoiceCase{"Ignore", keys({{0, "2"}, {0, "\x1B"}}), 0, 0, true, 1},
        // "1" after 1 s: again on COM1, whose carrier is on now.
        ChoiceCase{"Retry", keys({{1100 * kMs, "1"}, {0, "\x1B"}}), 1, 0, true, 1},
        // "1" at once: the carrier is still off, the window comes back.
        ChoiceCase{"RetryTooSoon", keys({{0, "1"}, {0, "\x1B"}}), 0, 0, false, 1},
        // "0": the port menu, where "2" chooses COM2 and the printer there
        // answers.
        ChoiceCase{"OtherPort", keys({{0, "0"}, {0, "2"}, {0, "\x1B"}}), 0, 1, true, 1}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Keys typed before the failure window appears choose nothing: a "2" typed
// during the attempt does not carry the run to the main menu. In the port
// menu the same: "2" typed together with the "0" that opened it is dropped,
// "1" chooses COM1.
TEST(FailureWindowKeys, KeysTypedBeforeTheWindowsAreDropped) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    lines->attach(m, 0, std::make_unique<ScriptedPeer>());  // silent
    answering_peer(m, *lines, 1);
  };
  s.keys.at(150 * kMs, '2');           // during the attempt's wait
  s.keys.at(1 * kSec, "02");           // in the failure window, both at once
  s.keys.key('1', 100 * kMs);          // in the port menu
  s.keys.key(27);                      // in the failure window again
  s.report = [lines](pc::Machine&) {
    return std::to_string(lines->line[0]->sent().size()) + " " + std::to_string(lines->line[1]->sent().size());
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.report, "14 0");
  EXPECT_EQ(failure_window(r), failure_on(1));
}

// With COM3 current both windows name it. The port menu takes only "1" to
// "4": the run stops there, ESC and other keys typed in vain.
TEST(PortMenu, NamesTheCurrentPortAndTakesOnlyOneToFour) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    lines->attach(m, 0, std::make_unique<ScriptedPeer>());  // silent, all lines on
    lines->attach(m, 2, std::make_unique<ScriptedPeer>());
  };
  s.keys.keys("03");             // failure on COM1: port menu, COM3
  s.keys.keys("0\x1B" "x5\r");   // failure on COM3: port menu, then no choice
  s.report = [lines](pc::Machine&) { return std::to_string(lines->line[2]->sent().size()); };
  Result r = emulated::run(s);
  ASSERT_TRUE(r.stalled) << r.stall_report;
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_EQ(r.report, "7");
  std::vector<std::string> menu;
  for (int row = 6; row <= 14; ++row) menu.push_back(trimmed(r.text(11, row, 59)));
  EXPECT_EQ(menu, (std::vector<std::string>{"  Selecione a porta de comunicacao", "  Porta Atual COM3", "", "  COM[1]",
                                             "  COM[2]", "  COM[3]", "  COM[4]", "", ""}));
  EXPECT_EQ(r.text(10, 5, 61), "\xDB" + std::string(59, '\xDF') + "\xDB");
}

TEST(PortMenu, TheFailureWindowNamesComThree) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) {
    lines->attach(m, 0, std::make_unique<ScriptedPeer>());
    lines->attach(m, 2, std::make_unique<ScriptedPeer>());
  };
  s.keys.keys("03\x1B");
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(failure_window(r), failure_on(3));
}

// Choosing the port that is current opens it again: the detection runs on
// it once more.
TEST(PortMenu, ChoosingTheCurrentPortReopensIt) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) { answering_peer(m, *lines, 0); };
  s.keys.keys("01\x1B");
  s.report = [lines](pc::Machine&) {
    return std::to_string(lines->line[0]->sent().size()) + " " + std::to_string(which_com);
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "14 0");
}

}  // namespace
}  // namespace systest
