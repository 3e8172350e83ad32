// The host line's policy over a port of the test's own: a device that
// vanishes and comes back, modem lines it lacks, flow control while DTR is
// down, bytes handed over as the FIFO has room, and every byte kept or
// counted. Built and run on Linux and, cross-built, under wine: the policy
// is the same on both.
#include "platform/host/host_line.h"

#include <deque>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/uart.h"

namespace {

using host::HostLine;
using host::LineChoices;
using host::Outcome;
using pc::Micros;

// The device behind the fake port, which the line owns: the test keeps
// this and changes it.
struct Device {
  bool present = true;      // plugged in
  bool modem_lines = true;  // false: a pseudo-terminal
  std::deque<std::uint8_t> bytes;  // what a read can take
  bool lose = false;        // the next read reports bytes lost before it
  bool pins_fail = false;   // driving a pin finds the device gone (pulled out as it opens)
  pc::ModemInputs inputs;
  std::string driven;       // every pin driven, in order
  std::string written;
  pc::LineSettings settings;
  int opens = 0, reads = 0, modem_reads = 0, closes = 0, drops = 0;
  bool open = false;
  bool follows = false;  // the port follows a list of ports (a Windows menu port)
  int listing = 0;       // that list's changes so far
};

class FakePort final : public host::Port {
 public:
  explicit FakePort(Device& device) : d_(device) {}

  bool open(const pc::LineSettings& settings, std::string& error) override {
    ++d_.opens;
    seen_ = d_.listing;
    if (!d_.present) {
      error = "no such device";
      return false;
    }
    d_.open = true;
    d_.settings = settings;
    return true;
  }
  bool modem_lines() const override { return d_.modem_lines; }
  host::Read read(std::uint8_t* into, int room) override {
    ++d_.reads;
    host::Read r;
    while (r.n < room && !d_.bytes.empty()) {
      into[r.n++] = d_.bytes.front();
      d_.bytes.pop_front();
    }
    r.lost = std::exchange(d_.lose, false);
    r.gone = !d_.present;
    return r;
  }
  Outcome write(std::uint8_t byte) override {
    if (!d_.present) return Outcome::kGone;
    d_.written.push_back(static_cast<char>(byte));
    return Outcome::kDone;
  }
  Outcome drive(host::Pin pin, bool on) override {
    if (!d_.present || d_.pins_fail) return Outcome::kGone;
    if (!d_.modem_lines) return Outcome::kNotSupported;
    d_.driven += std::string(on ? "+" : "-") + (pin == host::Pin::kDtr ? "DTR " : "RTS ");
    return Outcome::kDone;
  }
  Outcome modem_inputs(pc::ModemInputs& into) override {
    if (!d_.present) return Outcome::kGone;
    if (!d_.modem_lines) return Outcome::kNotSupported;
    ++d_.modem_reads;
    into = d_.inputs;
    return Outcome::kDone;
  }
  Outcome apply(const pc::LineSettings& settings) override {
    if (!d_.present) return Outcome::kGone;
    d_.settings = settings;
    return Outcome::kDone;
  }
  // The wait's sources are the edge's tests' (edge_test.cpp).
  int watch(host::WaitSet&, bool, bool) override { return -1; }
  void close() override {
    EXPECT_TRUE(d_.open) << "closed when it was not open";
    ++d_.closes;
    d_.open = false;
  }
  void drop() override {
    EXPECT_TRUE(d_.open) << "let go of when it was not open";
    ++d_.drops;
    d_.open = false;
  }
  bool follows_listing() const override { return d_.follows; }
  bool listing_changed() override { return d_.follows && d_.listing != seen_; }

 private:
  Device& d_;
  int seen_ = 0;
};

constexpr LineChoices kLinux{.reopen = LineChoices::Reopen::kNever};
constexpr LineChoices kWindows{.reopen = LineChoices::Reopen::kUnderItsName, .look_chars = 3};
constexpr LineChoices kAdapter{.reopen = LineChoices::Reopen::kUnderItsName};

std::unique_ptr<HostLine> line_on(Device& device, LineChoices choices = kAdapter) {
  std::string error;
  auto port = std::make_unique<FakePort>(device);
  EXPECT_TRUE(port->open({}, error)) << error;
  return std::make_unique<HostLine>(std::move(port), pc::LineSettings{}, choices);
}

void put(Device& device, const std::string& s) { device.bytes.insert(device.bytes.end(), s.begin(), s.end()); }

std::string numbered(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 64));
  return s;
}

// What the line hands over, `room` at a time, until it gives nothing.
std::string take(HostLine& line, Micros now, int room = 16) {
  std::string got;
  std::uint8_t buf[16];
  for (int n; (n = line.receive(buf, room, now)) > 0;) got.append(buf, buf + n);
  return got;
}

TEST(HostLine, HandsOverAsTheFifoHasRoomFromOneRead) {
  for (const LineChoices choices : {kLinux, kWindows}) {
    Device device;
    auto line = line_on(device, choices);
    line->set_outputs(true, true, 0);
    put(device, numbered(100));
    std::uint8_t buf[16];
    ASSERT_EQ(line->receive(buf, 16, 0), 16);
    EXPECT_EQ(std::string(buf, buf + 16), numbered(16));
    EXPECT_EQ(line->receive(buf, 5, 0), 5);
    EXPECT_EQ(std::string(buf, buf + 5), numbered(100).substr(16, 5));
    EXPECT_EQ(line->next_event(0), 0) << "bytes it holds are due at once";
    EXPECT_EQ(device.reads, 1) << "read again before what it holds went over";
    EXPECT_EQ(take(*line, 0), numbered(100).substr(21));
  }
}

// The far end is held off by the line not reading; what it read already
// stays with it, in order, until DTR is up again.
TEST(HostLine, NothingReadOrHandedOverWhileDtrIsDown) {
  for (const LineChoices choices : {kLinux, kWindows}) {
    Device device;
    auto line = line_on(device, choices);
    put(device, "early");
    std::uint8_t buf[16];
    EXPECT_EQ(line->receive(buf, 16, 0), 0) << "handed over before DTR was ever up";
    EXPECT_EQ(device.reads, 0) << "read with DTR down";

    line->set_outputs(true, true, 1000);
    ASSERT_EQ(take(*line, 1000), "early");
    put(device, numbered(40));
    EXPECT_EQ(line->receive(buf, 16, 2000), 16);  // 24 more read in the same go
    put(device, "unread");
    const int reads = device.reads;
    line->set_outputs(false, true, 3000);
    for (Micros t = 3000; t < 10'000; t += 1000) {
      EXPECT_EQ(line->receive(buf, 16, t), 0) << "handed over with DTR down";
      EXPECT_EQ(line->next_event(t), pc::kNever) << "due with DTR down";
      EXPECT_FALSE(line->wants_bytes());
    }
    EXPECT_EQ(device.reads, reads) << "read with DTR down";
    line->set_outputs(true, true, 10'000);
    EXPECT_EQ(line->next_event(10'000), 10'000) << "DTR is back: what was read is due at once";
    EXPECT_EQ(take(*line, 10'000), numbered(40).substr(16) + "unread");
  }
}

// The difference between the two halves in what comes back: a name that
// stays the device's own is opened again every half second; another never.
TEST(HostLine, AVanishedDeviceIsDeadAndComesBackOnlyUnderItsOwnName) {
  for (const LineChoices choices : {kAdapter, kLinux}) {
    const bool reopens = choices.reopen == LineChoices::Reopen::kUnderItsName;
    SCOPED_TRACE(reopens ? "reopens" : "stays dead");
    Device device;
    device.inputs = {.cts = true, .dsr = true};
    auto line = line_on(device, choices);
    line->set_outputs(true, false, 0);
    line->configure({2400, 7, 'E', 1}, 0);

    device.present = false;
    const Micros t = 1'000'000;
    EXPECT_EQ(line->inputs(t), pc::ModemInputs{}) << "a dead line shows every input off";
    EXPECT_TRUE(line->dead());
    EXPECT_EQ(device.drops, 1);
    EXPECT_FALSE(line->transmit('x', t)) << "a dead line takes nothing, so the BIOS times out";
    std::uint8_t buf[16];
    EXPECT_EQ(line->receive(buf, 16, t), 0);
    EXPECT_EQ(line->next_event(t), reopens ? t + HostLine::kRetryInterval : pc::kNever);
    line->configure({4800, 8, 'N', 1}, t + 1000);  // the program goes on setting it

    // Still gone at the next look: the one after is as far again.
    const Micros next = t + HostLine::kRetryInterval;
    EXPECT_EQ(line->receive(buf, 16, next), 0);
    EXPECT_EQ(device.opens, reopens ? 2 : 1) << "looked for before its time, or never";
    EXPECT_EQ(line->next_event(next), reopens ? next + HostLine::kRetryInterval : pc::kNever);

    device.present = true;
    device.driven.clear();
    EXPECT_EQ(line->inputs(next + 1000), pc::ModemInputs{}) << "seen back before the look was due";
    const Micros back = next + HostLine::kRetryInterval;
    EXPECT_EQ(line->inputs(back), reopens ? device.inputs : pc::ModemInputs{});
    EXPECT_EQ(line->dead(), !reopens);
    if (!reopens) continue;
    EXPECT_EQ(device.settings, (pc::LineSettings{4800, 8, 'N', 1})) << "not the program's last settings";
    EXPECT_EQ(device.driven, "+DTR -RTS ") << "the UART's pins not put back";
    put(device, "back");
    EXPECT_EQ(take(*line, back), "back");
    EXPECT_TRUE(line->transmit('!', back));
    EXPECT_EQ(device.written, "!");
  }
}

// A device that goes as the line sets it up (its pins cannot be driven: an
// adapter pulled out in the moment it is opened again) is let go of once,
// by the line alone, both when the line is made and when it opens the
// device again; the port's handle has one owner on every path.
TEST(HostLine, ADeviceGoneAsItIsSetUpIsLetGoOfOnce) {
  Device device;
  device.pins_fail = true;
  {
    auto line = line_on(device, kWindows);
    EXPECT_TRUE(line->dead());
    EXPECT_EQ(device.drops, 1);

    // Back under its name, and gone again before its pins are set.
    std::uint8_t buf[16];
    EXPECT_EQ(line->receive(buf, 16, HostLine::kRetryInterval), 0);
    EXPECT_EQ(device.opens, 2);
    EXPECT_TRUE(line->dead());
    EXPECT_EQ(device.drops, 2);
    EXPECT_FALSE(device.open);

    // And back for good.
    device.pins_fail = false;
    EXPECT_EQ(line->receive(buf, 16, 2 * HostLine::kRetryInterval), 0);
    EXPECT_FALSE(line->dead());
  }
  EXPECT_EQ(device.closes, 1) << "closed again after it was let go of, or never given back";
  EXPECT_FALSE(device.open);
}

// A device pulled out mid-reading: every byte the line or its port had read
// still goes over, in order, whatever call found it gone.
TEST(HostLine, ADeviceDyingMidReadingKeepsEveryByteRead) {
  struct Case {
    const char* found_by;
    void (*notice)(HostLine&, Micros);
  };
  const Case cases[] = {
      {"the modem inputs", [](HostLine& l, Micros t) { l.inputs(t); }},
      {"a byte sent", [](HostLine& l, Micros t) { l.transmit('x', t); }},
      {"DTR dropped", [](HostLine& l, Micros t) { l.set_outputs(false, true, t); }},
      {"the settings", [](HostLine& l, Micros t) { l.configure({1200, 8, 'N', 1}, t); }},
  };
  for (const LineChoices choices : {kLinux, kWindows}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.found_by);
      Device device;
      auto line = line_on(device, choices);
      line->set_outputs(true, true, 0);
      put(device, numbered(100));
      std::uint8_t buf[16];
      ASSERT_EQ(line->receive(buf, 16, 0), 16);
      put(device, "tail");  // the port had read these too
      device.present = false;
      c.notice(*line, 1000);
      ASSERT_TRUE(line->dead());
      line->set_outputs(true, true, 2000);
      EXPECT_EQ(take(*line, 2000), numbered(100).substr(16) + "tail") << "lost or out of order";
    }
    // Found gone by a read itself: what that read gave is kept.
    Device device;
    auto line = line_on(device, choices);
    line->set_outputs(true, true, 0);
    put(device, "last words");
    device.present = false;
    EXPECT_EQ(take(*line, 0, 4), "last words");
    EXPECT_TRUE(line->dead());
  }
}

TEST(HostLine, ADeviceWithoutModemLinesShowsTheFarEndReady) {
  constexpr pc::ModemInputs kReady{.cts = true, .dsr = true, .ri = false, .dcd = true};
  // Known at open (a Linux pseudo-terminal): its pins are never driven.
  Device pty;
  pty.modem_lines = false;
  auto line = line_on(pty);
  line->set_outputs(true, true, 0);
  EXPECT_EQ(line->inputs(0), kReady);
  EXPECT_EQ(pty.modem_reads, 0);

  // Found at the first call on them (a wine pseudo-terminal's error 50).
  Device late;
  auto second = line_on(late, kWindows);
  late.modem_lines = false;
  second->set_outputs(true, false, 0);
  EXPECT_EQ(second->inputs(1000), kReady);
  EXPECT_FALSE(second->dead()) << "no modem lines is no dead line";
  second->set_outputs(false, true, 2000);
  EXPECT_EQ(second->inputs(3000), kReady);
}

TEST(HostLine, ModemInputsAreReadAtMostEveryMillisecondAndPinsDrivenWhenTheyChange) {
  Device device;
  auto line = line_on(device);
  EXPECT_EQ(device.driven, "-DTR -RTS ") << "both off until the program sets them";
  device.driven.clear();
  line->set_outputs(true, false, 0);
  line->set_outputs(true, true, 0);
  line->set_outputs(true, true, 0);
  EXPECT_EQ(device.driven, "+DTR +RTS ");

  device.inputs = {.cts = true};
  EXPECT_EQ(line->inputs(10'000), device.inputs);
  device.inputs = {.dsr = true};
  for (Micros t = 10'000; t < 10'000 + HostLine::kModemPollInterval; t += 100)
    EXPECT_EQ(line->inputs(t), (pc::ModemInputs{.cts = true}));
  EXPECT_EQ(device.modem_reads, 1);
  EXPECT_EQ(line->inputs(10'000 + HostLine::kModemPollInterval), device.inputs);
}

// A scheduled line's looks while the program waits briefly are the
// choice's number of character times apart: two on Linux, three on Windows,
// each inside the FIFO's time-out of four.
TEST(HostLine, LooksAreTheChosenCharacterTimesApart) {
  for (const Micros chars : {Micros{2}, Micros{3}}) {
    SCOPED_TRACE(chars);
    Device device;
    LineChoices choices = kAdapter;
    choices.look_chars = chars;
    auto line = line_on(device, choices);
    line->set_outputs(true, true, 0);
    std::uint8_t buf[16];
    EXPECT_EQ(line->receive(buf, 16, 0), 0);  // the look at 0 finds nothing
    const Micros interval = chars * pc::LineSettings{}.char_time();
    EXPECT_EQ(line->next_event(0), interval);
    EXPECT_EQ(line->wait_request().quiet, interval);
    line->wait_left_out();  // a brief wait went without the device
    put(device, "x");
    EXPECT_EQ(line->receive(buf, 16, interval - 1), 0) << "before the look is due";
    line->wait_request();
    line->wait_left_out();
    EXPECT_EQ(line->receive(buf, 16, interval), 1) << "when it is";
  }
}

// Waits that may leave the machine behind (the program's delay loop). The
// first byte after a silence is watched for, and came when the wait saw it;
// while bytes flow the line is left out of the wait, which ends when a
// FIFO's worth will have come at the line's pace, and what the look finds
// came at that pace: ending at the look where as many came as the pace
// brings (the stream ran on), after the bytes before where fewer did (it
// stopped). A byte goes over only once the machine's clock has reached when
// it came, whatever the machine's clock says when the line reads it.
TEST(HostLine, BehindTheMachineBytesGoOverWhenTheyCame) {
  Device device;
  auto line = line_on(device, kLinux);
  line->set_outputs(true, true, 0);
  std::uint8_t buf[16];
  ASSERT_EQ(line->receive(buf, 16, 0), 0);
  const Micros ct = pc::LineSettings{}.char_time();
  // A byte after a silence ends the wait, at 50 ms on the host's clock.
  ASSERT_TRUE(line->wait_request(true).bytes);
  put(device, "a");
  line->wait_saw(true);
  line->wait_ended(50'000);
  EXPECT_EQ(line->receive(buf, 16, 40'000), 0) << "the machine's clock is not there yet";
  EXPECT_EQ(line->next_event(40'000), 50'000u);
  EXPECT_EQ(line->receive(buf, 16, 50'000), 1);

  // The stream runs on: a look of the line's own, kLookChars on.
  HostLine::WaitRequest flowing = line->wait_request(true);
  EXPECT_FALSE(flowing.bytes) << "watching it would wake the host for every byte";
  const Micros span = HostLine::kLookChars * ct;
  const Micros look = 50'000 + span;
  EXPECT_EQ(flowing.look_at, look);
  put(device, numbered(HostLine::kLookChars));
  line->wait_ended(look);
  std::vector<Micros> came;
  for (Micros t = 50'000; t <= look; ++t)
    for (int n = line->receive(buf, 1, t); n > 0; n = line->receive(buf, 1, t)) came.push_back(t);
  ASSERT_EQ(came.size(), std::size_t{HostLine::kLookChars});
  for (std::size_t j = 0; j < came.size(); ++j) EXPECT_EQ(came[j], 50'000 + (j + 1) * ct) << j;

  // It stops three bytes on: they came at the pace after the last one.
  const Micros look2 = line->wait_request(true).look_at;
  EXPECT_EQ(look2, look + span);
  put(device, "xyz");
  line->wait_ended(look2);
  EXPECT_EQ(line->receive(buf, 16, look), 0);
  EXPECT_EQ(line->next_event(look), look + ct);
  EXPECT_EQ(line->receive(buf, 16, look + 3 * ct), 3);

  // A look that finds nothing ends the flow: the device is watched again.
  line->wait_request(true);
  line->wait_ended(look2 + span);
  EXPECT_EQ(line->receive(buf, 16, look + 4 * ct), 0);
  EXPECT_TRUE(line->wait_request(true).bytes);
  line->wait_saw(false);
  line->wait_ended(look2 + 30 * ct);

  // A wait that keeps the machine in step hands bytes over as they are read.
  line->wait_request();
  put(device, "q");
  line->wait_saw(true);
  line->wait_ended(look2 + 40 * ct);
  EXPECT_EQ(line->receive(buf, 16, look2 + 39 * ct), 1);

  // Far more than the line's pace brings (a pseudo-terminal fed without
  // pacing): the next wait watches the device, for looks on a timer would
  // hold the stream back.
  ASSERT_FALSE(line->wait_request(true).bytes);
  put(device, numbered(500));
  line->wait_ended(look2 + 42 * ct);
  EXPECT_EQ(take(*line, look2 + 42 * ct).size(), 500u);
  EXPECT_TRUE(line->wait_request(true).bytes);
}

// Bytes the driver lost reach the program as the UART's overrun, once the
// bytes read before them have gone over.
TEST(HostLine, ReceiveErrorsReachTheUartAsAnOverrun) {
  for (const LineChoices choices : {kLinux, kWindows}) {
    Device device;
    auto line = line_on(device, choices);
    pc::Uart uart;
    uart.attach(line.get(), 0);
    uart.write(pc::Uart::FCR, 0x01, 0);  // FIFO on
    uart.write(pc::Uart::MCR, pc::Uart::MCR_DTR | pc::Uart::MCR_RTS, 0);
    put(device, numbered(20));
    device.lose = true;
    uart.service(0);
    EXPECT_EQ(uart.fifo_level(), 16);
    EXPECT_EQ(uart.read(pc::Uart::LSR, 0) & pc::Uart::LSR_OE, 0) << "shown before the bytes read ahead of it";
    std::string got;
    for (int i = 0; i < 16; ++i) got.push_back(static_cast<char>(uart.read(pc::Uart::RBR, 0)));
    uart.service(0);
    EXPECT_EQ(uart.overruns(), 1u);
    EXPECT_NE(uart.read(pc::Uart::LSR, 0) & pc::Uart::LSR_OE, 0) << "the driver's loss never reached the UART";
    EXPECT_EQ(uart.read(pc::Uart::LSR, 0) & pc::Uart::LSR_OE, 0) << "one loss shown twice";
    while (uart.fifo_level() > 0) got.push_back(static_cast<char>(uart.read(pc::Uart::RBR, 0)));
    EXPECT_EQ(got, numbered(20));
    EXPECT_EQ(line->take_losses(), 0);
  }
}

// A port the operator did not name is the program's only while the program
// uses it: opened at its first DTR, never before, and given back once DTR
// and OUT2 are both down (close_com alone lowers only OUT2).
TEST(HostLine, AnUnnamedPortIsOpenedAtTheFirstDtrAndGivenBackWhenDtrAndOut2AreDown) {
  for (const LineChoices choices : {kLinux, kWindows}) {
    Device device;
    device.inputs = {.cts = true, .dsr = true, .dcd = true};
    put(device, "early");
    auto line = std::make_unique<HostLine>(std::make_unique<FakePort>(device), pc::LineSettings{}, choices,
                                           host::Opening::kWhenTurnedOn);
    const pc::LineSettings bios{2400, 7, 'E', 1};
    line->configure(bios, 0);
    line->set_outputs(false, true, 0);
    line->set_out2(true, 0);
    std::uint8_t buf[16];
    EXPECT_EQ(line->inputs(0), pc::ModemInputs{});
    EXPECT_EQ(line->receive(buf, 16, 0), 0);
    EXPECT_FALSE(line->transmit('x', 0));
    EXPECT_EQ(line->next_event(0), pc::kNever);
    EXPECT_EQ(line->next_event(5'000'000), pc::kNever) << "an unopened port is not looked for";
    EXPECT_EQ(device.opens, 0) << "opened before the program raised DTR";
    EXPECT_TRUE(line->off());

    line->set_outputs(true, true, 1000);
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.settings, bios) << "opened with the UART's settings";
    EXPECT_EQ(device.driven, "+DTR +RTS ");
    EXPECT_EQ(line->inputs(1000), device.inputs);
    EXPECT_EQ(take(*line, 1000), "early");

    line->set_out2(false, 2000);  // close_com
    EXPECT_EQ(device.closes, 0) << "given back with DTR still up";
    line->set_out2(true, 2500);
    line->set_outputs(false, true, 3000);  // the ring full: flow control
    EXPECT_EQ(device.closes, 0) << "given back with OUT2 still up";
    line->set_out2(false, 3500);
    EXPECT_EQ(device.closes, 1);
    EXPECT_FALSE(device.open);
    EXPECT_TRUE(line->off());
    EXPECT_EQ(line->inputs(4000), pc::ModemInputs{});

    line->set_outputs(true, true, 5000);
    EXPECT_EQ(device.opens, 2) << "the next DTR opens it again";
    EXPECT_FALSE(line->off());
    line.reset();
    EXPECT_EQ(device.closes, 2);
  }
}

TEST(HostLine, AnUnnamedPortThatDoesNotOpenIsAnAbsentPortForGood) {
  for (const LineChoices choices : {kLinux, kWindows}) {
    Device device;
    device.present = false;
    auto line = std::make_unique<HostLine>(std::make_unique<FakePort>(device), pc::LineSettings{}, choices,
                                           host::Opening::kWhenTurnedOn);
    line->set_outputs(true, true, 0);
    EXPECT_EQ(device.opens, 1);
    EXPECT_TRUE(line->off());
    device.present = true;
    const Micros later = 10 * HostLine::kRetryInterval;
    EXPECT_EQ(line->next_event(0), pc::kNever);
    EXPECT_EQ(line->inputs(later), pc::ModemInputs{}) << "an absent port shows no modem lines";
    EXPECT_FALSE(line->transmit('x', later)) << "and takes nothing, so the BIOS times out";
    std::uint8_t buf[16];
    EXPECT_EQ(line->receive(buf, 16, later), 0);
    line->set_outputs(false, false, later);
    line->set_outputs(true, true, later);
    EXPECT_EQ(device.opens, 1) << "looked for again";
    line.reset();
    EXPECT_EQ(device.closes, 0);
  }
}

// A port that follows the system's list (a Windows menu port with nothing
// listed for it yet) is looked for again, as a vanished one is: on the
// program's next call once the list has changed (an adapter plugged in,
// then "Retenta"), else every retry interval; and with DTR and OUT2 down it
// is the program's no more, and looked for by nobody.
TEST(HostLine, AnUnnamedPortThatFollowsTheListIsLookedForAgain) {
  Device device;
  device.present = false;
  device.follows = true;
  device.inputs = {.cts = true, .dsr = true, .dcd = true};
  auto line = std::make_unique<HostLine>(std::make_unique<FakePort>(device), pc::LineSettings{}, kAdapter,
                                         host::Opening::kWhenTurnedOn);
  line->set_outputs(true, true, 0);
  line->set_out2(true, 0);
  EXPECT_EQ(device.opens, 1);
  EXPECT_FALSE(line->off()) << "not absent for good";
  EXPECT_EQ(line->next_event(0), HostLine::kRetryInterval);
  EXPECT_EQ(line->inputs(1000), pc::ModemInputs{});
  EXPECT_EQ(device.opens, 1) << "looked for again before the list changed or the retry time";

  device.present = true;
  ++device.listing;
  EXPECT_EQ(line->inputs(2000), device.inputs) << "the next call after the list changed finds it";
  EXPECT_EQ(device.opens, 2);
  EXPECT_EQ(device.driven, "+DTR +RTS ");

  // Pulled out: dead, and found again at the retry time, list or not.
  device.present = false;
  EXPECT_FALSE(line->transmit('x', 3000));
  device.present = true;
  EXPECT_EQ(line->inputs(3000 + HostLine::kRetryInterval - 1), pc::ModemInputs{});
  EXPECT_EQ(line->inputs(3000 + HostLine::kRetryInterval), device.inputs);
  EXPECT_EQ(device.opens, 3);

  // Given back: no change of the list opens it.
  line->set_outputs(false, false, 4'000'000);
  line->set_out2(false, 4'000'000);
  EXPECT_EQ(device.closes, 1);
  ++device.listing;
  EXPECT_EQ(line->inputs(5'000'000), pc::ModemInputs{});
  EXPECT_EQ(device.opens, 3) << "a port given back was opened";
}

}  // namespace
