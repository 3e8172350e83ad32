// The transmit queue and the command frame.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "conio.h"
#include "pc.h"
#include "screen.h"
#include "serial.h"
#include "system_test.h"

namespace systest {
namespace {

std::string log_text;

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 253);
  return v;
}

// A batch goes out when the queue reaches 1024 bytes, and the rest at send.
TEST(TransmitQueue, SendsInBatchesOf1024) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) { lines->attach(m, 0, std::make_unique<ScriptedPeer>()); };
  s.program = [lines] {
    init_com();
    auto on_wire = [&] { return std::to_string(lines->line[0]->sent().size()); };
    const std::vector<std::uint8_t> bytes = pattern(2500);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      poebufout(bytes[i]);
      if (i == 1022 || i == 1023 || i == 2046 || i == 2047 || i == 2499)
        log_text += std::to_string(i + 1) + ":" + std::to_string(ptr_tx) + "/" + on_wire() + " ";
    }
    send();
    delay(5);
    log_text += "send:" + std::to_string(ptr_tx) + "/" + on_wire();
    return 0;
  };
  s.report = [lines](pc::Machine&) {
    return log_text + (values(lines->line[0]->sent()) == pattern(2500) ? " in order" : " out of order");
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  // A batch is done when the last byte is in the UART: the wire holds all
  // but the one or two still leaving it.
  EXPECT_EQ(r.report, "1023:1023/0 1024:0/1023 2047:1023/1023 2048:0/2047 2500:452/2047 send:0/2500 in order");
}

TEST(TransmitQueue, AnEmptySendOnlySetsOut2) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines](pc::Machine& m) { lines->attach(m, 0, std::make_unique<ScriptedPeer>()); };
  s.program = [] {
    init_com();
    OUT2(0);
    send();
    return 0;
  };
  s.report = [lines](pc::Machine& m) {
    return std::to_string(m.uart(0).mcr()) + " " + std::to_string(lines->line[0]->sent().size());
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "11 0");
}

// The peer drops DSR, so the BIOS gives up on a byte after its one second
// and the byte is retried, each retry another second. The program draws a
// screen first, which the waiting window covers and which comes back when
// the byte has gone. The shots show the window (its rows 1 to 3) while it is
// up.
struct Refusal {
  const char* name;
  std::vector<std::pair<Micros, bool>> dsr;  // DSR from this moment on
  std::size_t bytes;
  std::vector<Micros> shots;
  std::string answers;                       // typed at the prompt
  std::vector<std::pair<Micros, std::uint8_t>> timed;  // keys at moments
  // Expected: each shot's three rows (dots as a count, "" for a blank row),
  // and the end: all sent (screen back) or the prompt answered "N".
  std::vector<std::string> rows;
  bool all_sent;
  Micros end;
  int final_dots = 20;  // at the prompt
};

std::string window_rows(const ProbePeer& p, std::size_t i) {
  return p.text(i, 16, 13, 49) + "|" + p.text(i, 16, 14, 49) + "|" + p.text(i, 16, 15, 49);
}

// A row's text without its trailing blanks.
std::string trimmed(std::string t) {
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

class RefusedByte : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedByte, WindowDotsAndPrompt) {
  const Refusal c = GetParam();
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines, c](pc::Machine& m) {
    auto& p = lines->attach(m, 0, std::make_unique<ProbePeer>(c.shots));
    for (auto [t, on] : c.dsr) p.modem_at(t, {.cts = true, .dsr = on, .ri = false, .dcd = true});
  };
  for (auto [t, k] : c.timed) s.keys.at(t, k);
  s.keys.keys(c.answers);
  s.program = [c] {
    init_com();
    CreateWindow(1, 1, 80, 24);
    cprintf("menu");
    for (std::size_t i = 0; i < c.bytes; ++i) poebufout(static_cast<std::uint8_t>('a' + i % 26));
    send();
    log_text = "sent, cursor " + std::to_string(wherex()) + "," + std::to_string(wherey());
    return 0;
  };
  s.report = [lines, c](pc::Machine&) {
    std::string t = log_text;
    for (std::size_t i = 0; i < c.shots.size(); ++i) t += "\n" + window_rows(lines->device<ProbePeer>(0), i);
    return t;
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.keys_left, 0u);
  std::vector<std::string> got;
  std::string line;
  std::istringstream in(r.report);
  std::getline(in, line);
  EXPECT_EQ(line, c.all_sent ? "sent, cursor 5,1" : "");
  while (std::getline(in, line)) {
    // Turn "text|....|prompt" into "text|4|prompt".
    std::string a = line.substr(0, 49), b = line.substr(50, 49), d = line.substr(100);
    std::size_t dots = b.find_first_not_of('.');
    if (dots == std::string::npos) dots = b.size();
    EXPECT_EQ(trimmed(b.substr(dots)), "") << b;
    got.push_back(trimmed(a) + "|" + std::to_string(dots) + "|" + trimmed(d));
  }
  EXPECT_EQ(got, c.rows);
  if (c.all_sent) {
    EXPECT_EQ(r.text(2, 2, 5), "menu ");
    EXPECT_EQ(r.row_text(13), framed("", 80));
    EXPECT_EQ(r.cursor_column, 6);
    EXPECT_EQ(r.cursor_row, 2);
  } else {
    EXPECT_EQ(trimmed(r.text(16, 13, 49)), "Aguardando Transmissao!");
    EXPECT_EQ(r.text(16, 14, 49), std::string(c.final_dots, '.') + std::string(49 - c.final_dots, ' '));
    EXPECT_EQ(trimmed(r.text(16, 15, 49)), "TIMEOUT DE TRANSMISSAO - Retentar (S/N)?");
  }
  EXPECT_GE(r.time, c.end);
  EXPECT_LT(r.time, c.end + 50 * kMs);
}

const std::string kText = "Aguardando Transmissao!";
const std::string kPrompt = "TIMEOUT DE TRANSMISSAO - Retentar (S/N)?";

INSTANTIATE_TEST_SUITE_P(
    Retries, RefusedByte,
    ::testing::Values(
        // Refused at 1 s: the window opens empty; the first retry fails at
        // 2 s and shows the text, no dot; the second is taken once DSR is
        // back at 2.5 s, and the screen comes back.
        Refusal{"RefusedTwiceThenTaken", {{0, false}, {2'500 * kMs, true}}, 3, {1'500 * kMs, 2'200 * kMs}, "", {},
                {"|0|", kText + "|0|"}, true, 2'500 * kMs},
        // The first dot at retry 15 (16 s), the twentieth with the prompt at
        // retry 300 (301 s).
        Refusal{"DotsAt15And300", {{0, false}}, 1, {15'900 * kMs, 16'100 * kMs}, "n", {},
                {kText + "|0|", kText + "|1|"}, false, 301 * kSec},
        // Other keys at the prompt are dropped; "s" (at 301 s) clears the
        // window and counts from 0 again, up to another 300 retries.
        Refusal{"RetryClearsAndCountsAgain", {{0, false}}, 1, {301'500 * kMs, 302'500 * kMs}, "x\rs" "N", {},
                {"|0|", kText + "|0|"}, false, 601 * kSec},
        // The count is kept for the whole batch: the byte refused after 200
        // retries on an earlier one starts its own window with 13 dots and
        // reaches the prompt 100 retries later.
        Refusal{"CountCarriesOverInTheBatch",
                {{0, false}, {200'500 * kMs, true}, {200'520 * kMs, false}}, 50,
                {200'510 * kMs, 202'000 * kMs, 203'000 * kMs}, "n", {},
                {"|0|", "|0|", kText + "|13|"}, false, 301'520 * kMs},
        // A key already waiting brings the prompt at the first retry.
        Refusal{"KeyWaitingPromptsAtFirstRetry", {{0, false}}, 1, {}, "", {{500 * kMs, 'n'}}, {}, false,
                2 * kSec, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

// A transmitter that cannot hand its byte over (the line takes nothing for
// 2.5 s, DSR and CTS on all the while): the BIOS gives up on a byte that
// finds the holding register still full, and the byte is retried, never
// dropped. Every byte goes, in order.
class StalledLine : public pc::Line {
 public:
  explicit StalledLine(Micros until) : until_(until) {}
  void configure(const pc::LineSettings&, Micros) override {}
  void set_outputs(bool, bool, Micros) override {}
  bool transmit(std::uint8_t byte, Micros now) override {
    if (now < until_) return false;
    sent_.push_back(static_cast<char>(byte));
    return true;
  }
  pc::ModemInputs inputs(Micros) override { return {.cts = true, .dsr = true, .ri = false, .dcd = true}; }
  int receive(std::uint8_t*, int, Micros) override { return 0; }
  Micros next_event(Micros now) override { return now < until_ ? until_ : pc::kNever; }
  bool scheduled() const override { return true; }
  const std::string& sent() const { return sent_; }

 private:
  Micros until_;
  std::string sent_;
};

TEST(TransmitQueue, AByteTheTransmitterCannotHandOverIsRetried) {
  auto line = std::make_shared<StalledLine*>(nullptr);
  Scenario s;
  s.setup = [line](pc::Machine& m) {
    auto l = std::make_unique<StalledLine>(2'500 * kMs);
    *line = l.get();
    m.attach(0, std::move(l));
  };
  s.program = [] {
    init_com();
    for (char c : std::string("abcdef")) poebufout(static_cast<std::uint8_t>(c));
    send();
    return 0;
  };
  s.report = [line](pc::Machine&) { return (*line)->sent(); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  EXPECT_EQ(r.report, "abcdef");
  EXPECT_GE(r.time, 2'500 * kMs);
}

// --- the command frame ---------------------------------------------------------------

struct FrameCase {
  const char* name;
  std::string command;
  std::int8_t op;
  std::int16_t len;
  std::string head;     // the frame's first bytes (hex)
  std::string tail;     // its last bytes (hex)
  std::size_t size;     // its length
  std::uint8_t reply;   // the peer's answer
  bool stale;           // a byte 0x41 comes before the frame
  std::uint8_t answ;
};

class CommandFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CommandFrame, OnTheWireAndTheFirstReplyByte) {
  const FrameCase c = GetParam();
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines, c](pc::Machine& m) {
    auto& p = lines->attach(m, 0, std::make_unique<ScriptedPeer>());
    if (c.stale) p.send_at(10 * kMs, {0x41});
    p.send_at(5 * kSec, {c.reply});
  };
  s.program = [c] {
    init_com();
    delay(50);
    Transmite(c.command.data(), c.op, c.len);
    log_text = std::to_string(Answ);
    delay(20);  // the frame's last bytes leave the UART
    return 0;
  };
  s.report = [lines](pc::Machine&) { return log_text + " " + hex(values(lines->line[0]->sent())); };
  Result r = emulated::run(s);
  ASSERT_TRUE(ran(r));
  std::istringstream in(r.report);
  unsigned answ = 0;
  in >> answ;
  EXPECT_EQ(answ, c.answ);
  std::string wire = r.report.substr(r.report.find(' ') + 1);
  EXPECT_EQ(wire.size(), c.size * 3 - 1);
  EXPECT_EQ(wire.substr(0, c.head.size()), c.head);
  EXPECT_EQ(wire.substr(wire.size() - c.tail.size()), c.tail);
}

std::string spaced(const std::string& bytes_hex_of_one, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + bytes_hex_of_one;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CommandFrame,
    ::testing::Values(
        FrameCase{"StatusRequest", "\x1B\x13", 0, 0, "02 04 00 1B 13 2E 00", "2E 00", 7, 0x06, false, 0x06},
        FrameCase{"EmptyText", "", 0, 99, "02 02 00 00 00", "00 00", 5, 0x06, false, 0x06},
        FrameCase{"HighBytesAddUnsigned", "\xFF\xFF\x10", 1, 3, "02 05 00 FF FF 10 0E 02", "0E 02", 8, 0x15,
                  false, 0x15},
        FrameCase{"TextEndsAtZero", std::string("\x1B\0\x13", 3), 0, 3, "02 03 00 1B 1B 00", "1B 00", 6, 0x06,
                  false, 0x06},
        FrameCase{"CountedKeepsZero", std::string("\x1B\0\x13", 3), 1, 3, "02 05 00 1B 00 13 2E 00", "2E 00", 8,
                  0x06, false, 0x06},
        // 300 bytes of 0x01: length 302, checksum 300.
        FrameCase{"ThreeHundredBytes", std::string(300, '\x01'), 1, 300, "02 2E 01 01", "01 2C 01", 305, 0x06,
                  false, 0x06},
        // 1500 bytes of 0x41 leave in two batches: length 1502, checksum
        // 1500 * 0x41 mod 65536 = 0x7CDC.
        FrameCase{"LongerThanOneBatch", std::string(1500, 'A'), 0, 0, "02 DE 05 " + spaced("41", 1500),
                  "41 DC 7C", 1505, 0x06, false, 0x06},
        FrameCase{"ReplyZero", "\x1B\x13", 0, 0, "02 04 00", "2E 00", 7, 0x00, false, 0x00},
        // A byte that came before the frame is thrown away: the reply is
        // the byte that answers it.
        FrameCase{"StaleByteIsNotTheReply", "\x1B\x13", 0, 0, "02 04 00", "2E 00", 7, 0x06, true, 0x06}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace systest
