// What the program loses at 9600 baud when its handler is held off, on a
// line that is a wire (a byte that finds the UART's FIFO full is lost), and
// what it is told: the handler counts each overrun it sees as a lost byte.
// Beside it, the same run on a line that holds bytes loses nothing.
#include <sstream>
#include <string>

#include "pc.h"
#include "serial.h"
#include "system_test.h"

namespace systest {
namespace {

using Full = wire::DeviceLine::Full;

constexpr int kSent = 100;

std::vector<std::uint8_t> counting(int n) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(i));
  return v;
}

// What the program took, the losses the handler counted and the UART's own
// count.
struct Seen {
  std::string stored;
  unsigned long counted = 0, first_loss = 0, overruns = 0;
};
std::string taken;

// Takes whatever arrives until the line has been quiet for 100 ms.
void drain() {
  Micros quiet_since = pc::machine().now();
  while (pc::machine().now() - quiet_since < 100 * kMs) {
    if (tem_dado) {
      taken.push_back(static_cast<char>(getd()));
      quiet_since = pc::machine().now();
    } else {
      delay(1);
    }
  }
}

// With `cts_off` the printer holds CTS off from 5 ms to 75 ms while it
// sends: a BIOS send waits for it all that time.
Seen run_held_off(Full full, std::function<void()> hold_off, bool cts_off) {
  auto lines = std::make_shared<Lines>();
  Scenario s;
  s.setup = [lines, full, cts_off](pc::Machine& m) {
    ScriptedPeer& peer = lines->attach(m, 0, std::make_unique<ScriptedPeer>(), full).send_at(20 * kMs, counting(kSent));
    if (cts_off) {
      peer.modem_at(5 * kMs, {.cts = false, .dsr = true, .ri = false, .dcd = true});
      peer.modem_at(75 * kMs, {.cts = true, .dsr = true, .ri = false, .dcd = true});
    }
  };
  s.program = [hold_off] {
    init_com();
    vigia_perdas();
    delay(10);
    hold_off();
    drain();
    return 0;
  };
  s.report = [](pc::Machine& m) {
    return std::to_string(taken.size()) + " " + std::to_string(perdidos) + " " + std::to_string(primeira_perda) +
           " " + std::to_string(m.uart(0).overruns()) + " " + hex(taken);
  };
  Result r = emulated::run(s);
  EXPECT_TRUE(ran(r)) << r.report;
  // The report comes back as text from the child.
  Seen out;
  std::istringstream in(r.report);
  std::size_t stored = 0;
  in >> stored >> out.counted >> out.first_loss >> out.overruns >> std::hex;
  for (unsigned byte; out.stored.size() < stored && in >> byte;) out.stored.push_back(static_cast<char>(byte));
  return out;
}

struct HoldOff {
  const char* name;
  void (*hold_off)();
  bool cts_off;
  // Whether anything is lost on a wire: a long command does not hold the
  // handler off, as OUT2 goes back on after every byte the BIOS sends.
  bool loses;
};

class Overrun : public ::testing::TestWithParam<HoldOff> {};

// Held off for 50 to 60 characters: on a wire the FIFO keeps the first 16
// and the ones that came after the handler ran again; everything in between
// is lost, and the handler's count says so (where it sees the overrun),
// placed before the first byte it could have been. A line that holds bytes
// loses none.
TEST_P(Overrun, TheHandlerHeldOffLosesWhatTheFifoCannotHoldAndCountsIt) {
  const HoldOff& row = GetParam();
  const Seen held = run_held_off(Full::held, row.hold_off, row.cts_off);
  const std::vector<std::uint8_t> sent = counting(kSent);
  const std::string all(sent.begin(), sent.end());
  EXPECT_EQ(held.stored, all);
  EXPECT_EQ(held.counted, 0u);
  EXPECT_EQ(held.overruns, 0u);

  const Seen wire = run_held_off(Full::lost, row.hold_off, row.cts_off);
  if (!row.loses) {
    EXPECT_EQ(wire.overruns, 0u);
    EXPECT_EQ(wire.stored, all);
    EXPECT_EQ(wire.counted, 0u);
    return;
  }
  EXPECT_GT(wire.overruns, 20u);
  EXPECT_EQ(wire.stored.size() + wire.overruns, static_cast<std::size_t>(kSent));
  ASSERT_GE(wire.stored.size(), 16u);
  // The first 16 whole, then the tail in order from where the line was
  // served again.
  EXPECT_EQ(wire.stored.substr(0, 16), all.substr(0, 16));
  EXPECT_EQ(wire.stored.substr(16), all.substr(16 + wire.overruns));
  // Told: at least one byte counted, placed no later than the first lost.
  EXPECT_GE(wire.counted, 1u);
  EXPECT_LE(wire.counted, wire.overruns);
  EXPECT_LE(wire.first_loss, 16u);
}

INSTANTIATE_TEST_SUITE_P(
    HeldOff, Overrun,
    ::testing::Values(HoldOff{"InterruptsOff",
                              [] {
                                disable();
                                delay(60);
                                enable();
                              },
                              false, true},
                      HoldOff{"Out2OffDuringABiosSend",
                              [] {
                                // A command of 60 bytes: the BIOS sends with OUT2 off.
                                for (int i = 0; i < 60; ++i) poebufout(0x55);
                                send();
                              },
                              false, false},
                      HoldOff{"CtsOffDuringABiosSend",
                              [] {
                                // One byte, which the BIOS holds with OUT2 off
                                // until CTS comes back: its status tells the
                                // overrun it saw.
                                poebufout(0x55);
                                send();
                              },
                              true, true}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
}  // namespace systest
