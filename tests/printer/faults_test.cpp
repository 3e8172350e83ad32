// The ways the printer can be told to misbehave.
#include <gtest/gtest.h>

#include <algorithm>

#include "printer_test_util.h"

namespace printer_test {
namespace {

using printer::Faults;
using printer::kAck;
using printer::kEtx;
using printer::kNak;

struct FaultCase {
  const char* name;
  Faults faults;
  Bytes command;
  Bytes reply;
};

// Starts from default Faults, lets the callable change them by reference and returns the result,
// so a table row or a Bench argument can set its faults in one expression; a field left alone
// keeps its default.
Faults with(auto change) {
  Faults f;
  change(f);
  return f;
}

class FaultReply : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultReply, AnswersAsTold) {
  Bench bench(GetParam().faults);
  EXPECT_EQ(bench.exchange(GetParam().command), GetParam().reply);
  // A printer told to stay silent or to refuse still records the command it heard: these faults
  // alter the reply, not the reception.
  EXPECT_EQ(bench.printer.frames().size(), 1u);
}

const Bytes kShortReading = reading_command("000001000001");

// In the last row the command has a status of its own, 0x04 0x01 for an unknown command. The
// chosen 0x80 is merged into the first byte, giving 0x84, and the second stays 0x01. The lambda
// makes each row's name part of a test name, so the names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Printer, FaultReply,
    testing::Values(
        FaultCase{"Silent", with([](Faults& f) { f.silent = true; }), kStatusRequest, {}},
        FaultCase{"SilentToAReading", with([](Faults& f) { f.silent = true; }), kShortReading, {}},
        FaultCase{"Nak", with([](Faults& f) { f.nak = true; }), kStatusRequest, {kNak}},
        FaultCase{"NakToAReading", with([](Faults& f) { f.nak = true; }), kShortReading, {kNak}},
        FaultCase{"WrongFirstByte", with([](Faults& f) { f.first_byte = 0x41; }), kStatusRequest, {0x41}},
        FaultCase{"OneStatusByte", with([](Faults& f) { f.status_bytes = 1; }), kStatusRequest, {kAck, 0x00}},
        FaultCase{"NoStatusByte", with([](Faults& f) { f.status_bytes = 0; }), kStatusRequest, {kAck}},
        FaultCase{"ChosenStatus", with([](Faults& f) { f.status1 = 0xC0, f.status2 = 0x02; }), kStatusRequest,
                  {kAck, 0xC0, 0x02}},
        FaultCase{"ChosenStatusAddsToTheCommandsOwn", with([](Faults& f) { f.status1 = 0x80; }), Bytes{0x1B, 0x07},
                  {kAck, 0x84, 0x01}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(Faults, SlowReplyMissesTheDetectionWindow) {
  Bench bench(with([](Faults& f) { f.reply_delay = 150'000; }));
  EXPECT_EQ(bench.exchange(kStatusRequest), (Bytes{kAck, 0x00, 0x00}));
  // The chosen delay replaces the usual 5'000 rather than adding to it. The further 1'042 is the
  // first byte's own time on the wire, so it arrives 151'042 after the command.
  EXPECT_EQ(bench.driver.got()[0].time, bench.last_sent() + 150'000 + 1'042);
  EXPECT_GT(bench.driver.got()[0].time - bench.last_sent(), 100'000u);
}

// With one status byte missing the text moves forward by one: it begins at the third byte of the
// reply instead of the fourth, and the end byte still closes it.
TEST(Faults, ReadingStillFollowsAMissingStatusByte) {
  Bench bench(with([](Faults& f) { f.status_bytes = 1; }));
  Bytes expected = concat(Bytes{kAck, 0x00}, bytes_of(printer::reading_text(bench.printer.memory(), "000001000001")));
  expected.push_back(kEtx);
  EXPECT_EQ(bench.exchange(kShortReading), expected);
}

TEST(Faults, ChosenStatusDoesNotStopTheReading) {
  Bench bench(with([](Faults& f) { f.status1 = 0x80, f.status2 = 0x40; }));
  Bytes got = bench.exchange(kShortReading);
  // Stops here on a short reply, because the iterators below need at least three bytes and back()
  // needs one.
  ASSERT_GT(got.size(), 4u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), (Bytes{kAck, 0x80, 0x40}));
  EXPECT_EQ(got.back(), kEtx);
}

TEST(Faults, TruncatedReadingNeverSendsTheEndByte) {
  Bench bench(with([](Faults& f) { f.truncate = true; }));
  // The text is expected whole, with just the end byte left out. exchange() still returns, since
  // it waits for the line to run out of events and not for that byte.
  Bytes expected = concat(Bytes{kAck, 0x00, 0x00}, bytes_of(printer::reading_text(bench.printer.memory(), "000001000001")));
  EXPECT_EQ(bench.exchange(kShortReading), expected);
}

TEST(Faults, NoiseComesOnceWhenTheLineFirstComesUp) {
  // The line starts with DTR down, which is the third argument, so the memory before it has to be
  // spelled out as well.
  Bench bench(with([](Faults& f) { f.noise = {0x06, 0x15, 0x03}; }), printer::FiscalMemory::sample(5), false);
  bench.driver.run_for(50'000);
  EXPECT_TRUE(bench.driver.got().empty());
  bench.driver.dtr(true);
  const Micros up = bench.driver.now();
  bench.driver.run();
  ASSERT_EQ(bench.driver.bytes(), (Bytes{0x06, 0x15, 0x03}));
  EXPECT_EQ(bench.driver.got()[0].time, up + 1'042);
  // Dropping and raising DTR again brings no more.
  bench.driver.dtr(false);
  bench.driver.run_for(10'000);
  bench.driver.dtr(true);
  bench.driver.run();
  // got() keeps everything since the start, so 3 is still the first burst alone.
  EXPECT_EQ(bench.driver.got().size(), 3u);
  EXPECT_EQ(bench.exchange(kStatusRequest), (Bytes{kAck, 0x00, 0x00}));
}

TEST(Faults, NoiseCanComeLater) {
  Bench bench(with([](Faults& f) { f.noise = {0x41}, f.noise_delay = 2'000'000; }), printer::FiscalMemory::sample(5),
              false);
  bench.driver.dtr(true);
  bench.driver.run();
  ASSERT_EQ(bench.driver.bytes(), Bytes{0x41});
  // DTR rises at time 0 here, so the noise delay is the whole wait before the byte starts; it
  // arrives one character time later.
  EXPECT_EQ(bench.driver.got()[0].time, 2'000'000u + 1'042);
}

// A flood: from the line's first rise on, a byte in every character time
// the answers leave free, without end; an answer still goes out whole, and
// flow control holds the flood like anything else.
TEST(Faults, AFloodFillsTheLineAroundTheAnswers) {
  Bench bench(with([](Faults& f) { f.flood = true; }), printer::FiscalMemory::sample(5), false);
  bench.driver.run_for(50'000);
  EXPECT_TRUE(bench.driver.got().empty());
  bench.driver.dtr(true);
  // A flood never leaves the line without a next event, so run() and exchange() would not return;
  // this test moves the clock by fixed spans instead. This span is 1'000 character times, of which
  // at least 990 must have carried a byte.
  bench.driver.run_for(1'042'000);
  const std::string flood = "  0.000kg\r\n";
  ASSERT_GE(bench.driver.got().size(), 990u);
  for (std::size_t i = 0; i < bench.driver.got().size(); ++i)
    ASSERT_EQ(bench.driver.got()[i].value, static_cast<std::uint8_t>(flood[i % flood.size()])) << i;
  // The answer to a status request comes whole, between flood bytes.
  const std::size_t before = bench.driver.got().size();
  bench.driver.send(printer::make_frame(kStatusRequest));
  bench.driver.run_for(100'000);
  const Bytes all = bench.driver.bytes();
  const Bytes after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  const Bytes ack = {kAck, 0x00, 0x00};
  // The flood's text holds no zero byte, so a match can come only from the answer, and a flood
  // byte between its three bytes would break the match.
  EXPECT_NE(std::search(after.begin(), after.end(), ack.begin(), ack.end()), after.end());
  // Held by flow control, within its lag.
  bench.driver.dtr(false);
  const std::size_t held_at = bench.driver.got().size();
  bench.driver.run_for(500'000);
  // The half second has room for about 480 characters; at most three may still arrive after DTR
  // drops.
  EXPECT_LE(bench.driver.got().size(), held_at + 3);
}

TEST(Faults, ModemLinesTowardsThePc) {
  // Builds a printer without a line and asks for its outputs at time 0. Each fault below drops one
  // signal and must leave the others as they are in the first row.
  auto inputs = [](Faults f) { return printer::FiscalPrinter(printer::FiscalMemory::sample(1), f).pc_inputs(0); };
  EXPECT_EQ(inputs({}), (pc::ModemInputs{.cts = true, .dsr = true, .ri = false, .dcd = true}));
  EXPECT_EQ(inputs(with([](Faults& f) { f.dcd_off = true; })),
            (pc::ModemInputs{.cts = true, .dsr = true, .ri = false, .dcd = false}));
  EXPECT_EQ(inputs(with([](Faults& f) { f.dsr_off = true; })),
            (pc::ModemInputs{.cts = true, .dsr = false, .ri = false, .dcd = true}));
  EXPECT_EQ(inputs(with([](Faults& f) { f.cts_off = true; })),
            (pc::ModemInputs{.cts = false, .dsr = true, .ri = false, .dcd = true}));
}

TEST(Faults, StallPausesTheReadingThenGoesOn) {
  Bench bench(with([](Faults& f) { f.stall_after = 100, f.stall_for = 3'000'000; }));
  Bytes expected = concat(Bytes{kAck, 0x00, 0x00}, bytes_of(printer::reading_text(bench.printer.memory(), "000001000001")));
  expected.push_back(kEtx);
  EXPECT_EQ(bench.exchange(kShortReading), expected);
  const auto& got = bench.driver.got();
  // Data byte 100 is the 103rd byte; the 104th starts 3 s after it started.
  EXPECT_EQ(got[103].time - got[102].time, 3'000'000u);
  EXPECT_EQ(got[102].time - got[101].time, 1'042u);
  EXPECT_EQ(got[104].time - got[103].time, 1'042u);
}

TEST(Faults, ChangedFaultsApplyToTheNextCommand) {
  Bench bench;
  EXPECT_EQ(bench.exchange(kStatusRequest), (Bytes{kAck, 0x00, 0x00}));
  // The printer is changed while it sits on the line, so the same command gets a different answer
  // the second time.
  bench.printer.set_faults(with([](Faults& f) { f.nak = true; }));
  EXPECT_EQ(bench.exchange(kStatusRequest), Bytes{kNak});
}

}  // namespace
}  // namespace printer_test
