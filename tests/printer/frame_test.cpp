// The printer's command frames: what it accepts, what it answers, and when.
#include <gtest/gtest.h>

#include "printer_test_util.h"

namespace printer_test {
namespace {

using printer::kAck;
using printer::kNak;

TEST(Frame, BuiltAsTheLineCarriesIt) {
  // After 0x02 comes the length, low byte first, counting the command and the two checksum bytes:
  // 2 + 2 = 4. The checksum is the sum of the command bytes, also low byte first: 0x1B + 0x13 =
  // 0x2E.
  EXPECT_EQ(printer::make_frame(kStatusRequest), (Bytes{0x02, 0x04, 0x00, 0x1B, 0x13, 0x2E, 0x00}));
  EXPECT_EQ(printer::make_frame(Bytes{0xFF, 0xFF, 0x10}), (Bytes{0x02, 0x05, 0x00, 0xFF, 0xFF, 0x10, 0x0E, 0x02}));
  EXPECT_EQ(printer::make_frame(Bytes{}), (Bytes{0x02, 0x02, 0x00, 0x00, 0x00}));
  // The sum wraps at 65536: 300 bytes of 0xFF sum to 76500 = 0x12AD4.
  Bytes big(300, 0xFF);
  Bytes f = printer::make_frame(big);
  // The length is 300 + 2 = 302 = 0x012E; of the sum, 0x2AD4 is kept.
  EXPECT_EQ(f[1], 0x2E);
  EXPECT_EQ(f[2], 0x01);
  EXPECT_EQ(f[f.size() - 2], 0xD4);
  EXPECT_EQ(f[f.size() - 1], 0x2A);
}

TEST(Frame, StatusRequestAnsweredWithAckAndTwoStatusBytesOnTime) {
  Bench bench;
  EXPECT_EQ(bench.exchange(kStatusRequest), (Bytes{kAck, 0x00, 0x00}));
  ASSERT_EQ(bench.printer.frames().size(), 1u);
  EXPECT_EQ(bench.printer.frames()[0], kStatusRequest);

  // The reply begins 5 ms after the frame's last byte; then back to back.
  const Micros end = bench.last_sent();
  const auto& got = bench.driver.got();
  ASSERT_EQ(got.size(), 3u);
  // A byte is stamped when it has fully arrived, so the first one shows 6'042 after the frame's
  // end, not 5'000.
  EXPECT_EQ(got[0].time, end + 5'000 + 1'042);
  EXPECT_EQ(got[1].time, got[0].time + 1'042);
  EXPECT_EQ(got[2].time, got[1].time + 1'042);
  EXPECT_EQ(bench.printer.bytes_sent(), 3u);
}

TEST(Frame, BadChecksumGetsNakAlone) {
  Bench bench;
  Bytes frame = printer::make_frame(kStatusRequest);
  // Index 5 is the low checksum byte, after the start byte, two length bytes and two command
  // bytes; 0x2E becomes 0x2F and the command itself stays intact.
  frame[5] ^= 0x01;
  bench.driver.send(frame);
  bench.driver.run();
  EXPECT_EQ(bench.driver.bytes(), Bytes{kNak});
  ASSERT_EQ(bench.printer.frames().size(), 1u);  // a bad frame is still a frame
  EXPECT_EQ(bench.printer.frames()[0], kStatusRequest);
}

TEST(Frame, LengthTooShortForAChecksumGetsNak) {
  Bench bench;
  // A length of 1 cannot hold the two checksum bytes, so the refusal comes straight after the
  // length, without waiting for more.
  bench.driver.send(Bytes{0x02, 0x01, 0x00});
  bench.driver.run();
  EXPECT_EQ(bench.driver.bytes(), Bytes{kNak});
}

TEST(Frame, BytesBeforeStxAreIgnored) {
  Bench bench;
  // These include 0x1B 0x13, the status request's own bytes, which mean nothing without a start
  // byte in front and must not draw a NAK either.
  bench.driver.send(Bytes{0x00, 0x06, 0x15, 0x1B, 0x13, 0xFF});
  bench.driver.send(printer::make_frame(kStatusRequest));
  bench.driver.run();
  EXPECT_EQ(bench.driver.bytes(), (Bytes{kAck, 0x00, 0x00}));
  EXPECT_EQ(bench.printer.frames().size(), 1u);
}

TEST(Frame, FrameSplitOverTimeIsAnsweredAfterItsLastByte) {
  Bench bench;
  Bytes frame = printer::make_frame(kStatusRequest);
  bench.driver.send(Bytes(frame.begin(), frame.begin() + 4));
  // A pause of 0.4 s inside a frame must be tolerated, while the next test needs a pause of 1.5 s
  // to drop the partial frame.
  bench.driver.run_for(400'000);
  EXPECT_TRUE(bench.driver.got().empty());
  bench.driver.send(Bytes(frame.begin() + 4, frame.end()));
  bench.driver.run();
  EXPECT_EQ(bench.driver.bytes(), (Bytes{kAck, 0x00, 0x00}));
  EXPECT_EQ(bench.driver.got()[0].time, bench.last_sent() + 5'000 + 1'042);
}

TEST(Frame, StalledPartialFrameIsDroppedSoTheNextFrameCounts) {
  Bench bench;
  // A stray STX with a huge length would swallow everything after it.
  bench.driver.send(Bytes{0x02, 0xFF, 0x7F, 0x1B});
  bench.driver.run_for(1'500'000);
  EXPECT_EQ(bench.exchange(kStatusRequest), (Bytes{kAck, 0x00, 0x00}));
  // The dropped fragment, which announced 0x7FFF = 32'767 bytes, leaves no entry among the frames.
  EXPECT_EQ(bench.printer.frames().size(), 1u);
}

// Taken as a new start, the inner 0x02 would make the checksum bytes 1D 00 a length of 29, and the
// printer would wait for bytes that never come.
TEST(Frame, StxInsideAFrameIsData) {
  Bench bench;
  // Command 1B 02: the STX is a command byte, the frame is whole, the command unknown.
  EXPECT_EQ(bench.exchange(Bytes{0x1B, 0x02}), (Bytes{kAck, 0x04, 0x01}));
  EXPECT_EQ(bench.printer.frames()[0], (Bytes{0x1B, 0x02}));
}

TEST(Frame, FramesBackToBackAreAnsweredInOrder) {
  Bench bench;
  // The second frame takes 6 * 1'042 = 6'252 to arrive, longer than the 5'000 before the first
  // reply, so it is still being received while the first answer goes out.
  Bytes two = concat(printer::make_frame(kStatusRequest), printer::make_frame(Bytes{0x41}));
  bench.driver.send(two);
  bench.driver.run();
  EXPECT_EQ(bench.driver.bytes(), (Bytes{kAck, 0x00, 0x00, kAck, 0x04, 0x01}));
}

struct CommandCase {
  const char* name;
  Bytes command;
  std::uint8_t status1, status2;
};

class CommandStatus : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandStatus, AckWithStatusAndNoStream) {
  Bench bench;
  const CommandCase& c = GetParam();
  // The comparison covers the whole reply, so text or an end byte after the status would fail it.
  EXPECT_EQ(bench.exchange(c.command), (Bytes{kAck, c.status1, c.status2}));
}

// A reading in mode 'X' is accepted with a clean status yet sends no text, while 'r' is refused
// with 0x80 in the second byte, as a non-digit is. A wrong command length gives 0x01 0x01, and an
// unknown or empty command 0x04 0x01.
INSTANTIATE_TEST_SUITE_P(
    Printer, CommandStatus,
    testing::Values(
        CommandCase{"StatusRequest", kStatusRequest, 0x00, 0x00},
        CommandCase{"StatusRequestWithParameter", {0x1B, 0x13, 0x00}, 0x01, 0x01},
        CommandCase{"UnknownEscCommand", {0x1B, 0x07}, 0x04, 0x01},
        CommandCase{"NotAnEscCommand", {0x41, 0x13}, 0x04, 0x01},
        CommandCase{"EmptyCommand", {}, 0x04, 0x01},
        CommandCase{"ReadingTooShort", {0x1B, 0x08, '0', '1'}, 0x01, 0x01},
        CommandCase{"ReadingWithNonDigit", reading_command("01019A310195"), 0x00, 0x80},
        CommandCase{"ReadingOnPaper", reading_command("010195310195", 'X'), 0x00, 0x00},
        CommandCase{"ReadingLowerCaseMode", reading_command("010195310195", 'r'), 0x00, 0x80}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace printer_test
