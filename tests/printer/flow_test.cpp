// Flow control: the printer's DSR input is the PC's DTR pin.
#include <gtest/gtest.h>

#include "printer_test_util.h"

namespace printer_test {
namespace {

using printer::Faults;

// Builds the expected answer from the printer's own memory, so a byte lost, repeated or out of
// order while the line was held shows up as a difference.
Bytes whole_reading(const printer::FiscalPrinter& p, const std::string& digits) {
  Bytes b = concat(Bytes{printer::kAck, 0x00, 0x00}, bytes_of(printer::reading_text(p.memory(), digits)));
  b.push_back(printer::kEtx);
  return b;
}

class FlowLag : public testing::TestWithParam<int> {};

TEST_P(FlowLag, AtMostLagBytesAfterDtrDropsThenHoldsAndResumes) {
  Faults faults;
  faults.flow_lag = GetParam();
  Bench bench(faults);
  const std::string digits = "000001000060";
  bench.driver.send(printer::make_frame(reading_command(digits)));
  // Well into the data stream.
  bench.driver.run_for(5'000 + 200 * 1'042 + 300);
  const std::size_t before = bench.driver.got().size();
  const std::uint64_t sent_before = bench.printer.bytes_sent();
  bench.driver.dtr(false);
  const Micros drop = bench.driver.now();
  bench.driver.run_for(2'000'000);
  // What was already on the wire, plus at most the lag.
  EXPECT_LE(bench.printer.bytes_sent() - sent_before, static_cast<std::uint64_t>(GetParam()));
  const std::size_t after = bench.driver.got().size();
  // One more than the printer may send, for the byte already on the wire. With a lag of 2, at most
  // two more are sent and three arrive, the last before drop + 4'168.
  EXPECT_LE(after - before, static_cast<std::size_t>(GetParam()) + 1);
  EXPECT_LT(bench.driver.got().back().time, drop + static_cast<Micros>(GetParam() + 2) * 1'042);
  EXPECT_TRUE(bench.printer.held());

  bench.driver.dtr(true);
  const Micros rise = bench.driver.now();
  bench.driver.run();
  EXPECT_EQ(bench.driver.bytes(), whole_reading(bench.printer, digits));  // nothing lost, nothing twice
  // The index `after` is the first byte received once DTR is up again; it starts at once, with no
  // new reply delay.
  EXPECT_EQ(bench.driver.got()[after].time, rise + 1'042);
}

INSTANTIATE_TEST_SUITE_P(Printer, FlowLag, testing::Values(0, 2, 5));

TEST(Flow, IgnoringFlowControlSendsEverythingWithDtrDown) {
  Faults faults;
  faults.ignore_flow_control = true;
  Bench bench(faults);
  bench.driver.send(printer::make_frame(reading_command("000001000060")));
  bench.driver.run_for(20'000);
  // By now the answer has begun, so DTR falls in the middle of the stream.
  bench.driver.dtr(false);
  bench.driver.run();
  EXPECT_EQ(bench.driver.bytes(), whole_reading(bench.printer, "000001000060"));
}

TEST(Flow, NothingGoesOutBeforeDtrHasRisen) {
  Bench bench({}, printer::FiscalMemory::sample(5), false);
  bench.driver.send(printer::make_frame(kStatusRequest));
  bench.driver.run_for(1'000'000);
  EXPECT_TRUE(bench.driver.got().empty());
  EXPECT_EQ(bench.printer.frames().size(), 1u);  // heard, but held
  bench.driver.dtr(true);
  bench.driver.run();
  EXPECT_EQ(bench.driver.bytes(), (Bytes{printer::kAck, 0x00, 0x00}));
}

}  // namespace
}  // namespace printer_test
