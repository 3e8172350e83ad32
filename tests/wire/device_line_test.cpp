// The emulated wire between a UART and a device, the empty line, and the
// scripted peer the driver's tests use.
#include <gtest/gtest.h>

#include "../printer/line_driver.h"
#include "platform/emulated/scripted_peer.h"

namespace printer_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using wire::DeviceLine;
using emulated::ScriptedPeer;

struct PeerBench {
  PeerBench() : driver(std::make_unique<ScriptedPeer>()), peer(static_cast<ScriptedPeer&>(driver.line().device())) {}
  LineDriver driver;
  ScriptedPeer& peer;
};

TEST(DeviceLine, PcBytesTakeOneCharacterTimeEach) {
  PeerBench b;
  DeviceLine& line = b.driver.line();
  EXPECT_TRUE(line.transmit(0x41, 100));
  EXPECT_FALSE(line.transmit(0x42, 100));
  EXPECT_FALSE(line.transmit(0x42, 1'141));  // the first is not finished yet
  EXPECT_EQ(line.next_event(100), 1'142u);
  EXPECT_TRUE(b.peer.received().empty());
  EXPECT_TRUE(line.transmit(0x42, 1'142));
  EXPECT_TRUE(line.transmit(0x43, 2'184));
  line.next_event(5'000);
  ASSERT_EQ(b.peer.received().size(), 3u);
  EXPECT_EQ(b.peer.received()[0].time, 1'142u);
  EXPECT_EQ(b.peer.received()[1].time, 2'184u);
  EXPECT_EQ(b.peer.received()[2].time, 3'226u);
  ASSERT_EQ(line.sent().size(), 3u);
  EXPECT_EQ(line.sent()[2].time, 3'226u);
  EXPECT_EQ(line.sent()[2].value, 0x43);
  EXPECT_EQ(line.next_event(5'000), pc::kNever);
}

TEST(DeviceLine, DeviceBytesArriveBackToBackAtTheLinesPace) {
  PeerBench b;
  b.peer.send_at(10'000, {1, 2, 3});
  b.driver.run();
  const auto& got = b.driver.got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].time, 11'042u);
  EXPECT_EQ(got[1].time, 12'084u);
  EXPECT_EQ(got[2].time, 13'126u);
  ASSERT_EQ(b.driver.line().delivered().size(), 3u);
  EXPECT_EQ(b.driver.line().delivered()[2].time, 13'126u);
}

TEST(DeviceLine, SlowerLineSettingsPaceSlower) {
  PeerBench b;
  pc::LineSettings s;
  s.baud = 1200;
  s.parity = 'E';
  s.stop_bits = 2;
  b.driver.line().configure(s, 0);  // 12 bits at 1200 baud: 10 ms
  b.peer.send_at(0, {1, 2});
  b.driver.run();
  ASSERT_EQ(b.driver.got().size(), 2u);
  EXPECT_EQ(b.driver.got()[0].time, 10'000u);
  EXPECT_EQ(b.driver.got()[1].time, 20'000u);
}

TEST(DeviceLine, HoldsOneByteWhileTheUartIsFullAndLosesNothing) {
  PeerBench b;
  Bytes data;
  for (int i = 0; i < 40; ++i) data.push_back(static_cast<std::uint8_t>(i));
  b.peer.send_at(0, data);
  b.driver.full(true);
  b.driver.run_for(100'000);
  EXPECT_TRUE(b.driver.got().empty());
  // One byte came and waits; the peer was not asked for another.
  EXPECT_EQ(b.peer.bytes_sent(), 1u);
  // A full UART's waiting byte is no event: the line does not make it spin.
  EXPECT_EQ(b.driver.line().next_event(b.driver.now()), pc::kNever);

  b.driver.full(false);
  const Micros release = b.driver.now();
  b.driver.run();
  const auto& got = b.driver.got();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_EQ(b.driver.bytes(), data);
  // The held byte and the one behind it at once; then the line's pace again.
  EXPECT_EQ(got[0].time, release);
  EXPECT_EQ(got[1].time, release);
  EXPECT_EQ(got[2].time, release + 1'042);
  EXPECT_EQ(got.back().time, release + 38 * 1'042);
}

TEST(DeviceLine, ArrivedByteIsDueNowNeverInThePast) {
  PeerBench b;
  b.peer.send_at(0, {7, 8});
  DeviceLine& line = b.driver.line();
  EXPECT_EQ(line.next_event(0), 1'042u);  // the first is on the wire
  // Asked late, the byte that arrived meanwhile is due now, not at 1042.
  EXPECT_EQ(line.next_event(5'000), 5'000u);
  std::uint8_t buf[4];
  EXPECT_EQ(line.receive(buf, 4, 5'000), 2);  // and the one behind it had finished too
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(buf[1], 8);
  EXPECT_EQ(line.next_event(5'000), pc::kNever);
}

TEST(DeviceLine, PassesTheModemLinesBothWays) {
  PeerBench b;
  DeviceLine& line = b.driver.line();
  line.set_outputs(false, true, 10);
  EXPECT_FALSE(b.peer.dtr());
  EXPECT_TRUE(b.peer.rts());
  b.peer.modem_at(50'000, {.cts = false, .dsr = true, .ri = true, .dcd = false});
  EXPECT_EQ(line.inputs(49'999), (pc::ModemInputs{.cts = true, .dsr = true, .ri = false, .dcd = true}));
  EXPECT_EQ(line.next_event(49'999), 50'000u);  // the change wakes the machine
  EXPECT_EQ(line.inputs(50'000), (pc::ModemInputs{.cts = false, .dsr = true, .ri = true, .dcd = false}));
  EXPECT_EQ(line.next_event(50'000), pc::kNever);
}

TEST(NullLine, NothingComesAndWhatGoesIsPaced) {
  wire::NullLine line;
  line.configure(pc::LineSettings{}, 0);
  line.set_outputs(true, true, 0);
  EXPECT_EQ(line.inputs(0), pc::ModemInputs{});
  EXPECT_EQ(line.next_event(0), pc::kNever);
  EXPECT_TRUE(line.transmit(0x41, 0));
  EXPECT_FALSE(line.transmit(0x42, 1'041));
  EXPECT_EQ(line.next_event(1), 1'042u);
  EXPECT_TRUE(line.transmit(0x42, 1'042));
  std::uint8_t buf[16];
  EXPECT_EQ(line.receive(buf, 16, 1'000'000), 0);
  EXPECT_EQ(line.next_event(1'000'000), pc::kNever);
}

TEST(ScriptedPeer, AnswersASequenceEachTimeItComes) {
  PeerBench b;
  b.peer.on({0x1B, 0x13}, {0x06, 0x00, 0x00}, 3'000);
  b.driver.send(Bytes{0x00, 0x1B});
  b.driver.run();
  EXPECT_TRUE(b.driver.got().empty());
  b.driver.send(Bytes{0x13});
  b.driver.run();
  const Micros end = b.driver.line().sent().back().time;
  ASSERT_EQ(b.driver.bytes(), (Bytes{0x06, 0x00, 0x00}));
  EXPECT_EQ(b.driver.got()[0].time, end + 3'000 + 1'042);
  b.driver.send(Bytes{0x1B, 0x13});
  b.driver.run();
  EXPECT_EQ(b.driver.got().size(), 6u);
  EXPECT_EQ(b.peer.received_bytes(), (Bytes{0x00, 0x1B, 0x13, 0x1B, 0x13}));
}

TEST(ScriptedPeer, ObeysFlowControlWhenAsked) {
  auto peer = std::make_unique<ScriptedPeer>();
  peer->obey_flow_control(1).send_at(0, Bytes(10, 0x55));
  LineDriver driver(std::move(peer), false);
  driver.run_for(50'000);
  EXPECT_TRUE(driver.got().empty());  // DTR never raised
  driver.dtr(true);
  driver.run_for(3 * 1'042 + 10);
  driver.dtr(false);
  driver.run_for(50'000);
  EXPECT_LE(driver.got().size(), 5u);  // three, the one on the wire, and the lag of one
  driver.dtr(true);
  driver.run();
  EXPECT_EQ(driver.got().size(), 10u);
}

}  // namespace
}  // namespace printer_test
