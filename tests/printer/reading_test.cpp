// The fiscal memory, the reading's text, and the reading as the printer sends it.
#include <gtest/gtest.h>

#include <algorithm>

#include "printer_test_util.h"

namespace printer_test {
namespace {

using printer::FiscalMemory;
using printer::Reduction;
using printer::reading_text;

// Applies the parsed range to each reduction directly, without the report, so a selection error
// can be told from a printing error. Counters come back in memory order.
std::vector<int> counters_in(const FiscalMemory& memory, const std::string& digits) {
  auto range = printer::ReadingRange::from_digits(digits);
  std::vector<int> out;
  for (const Reduction& r : memory.reductions())
    if (range.contains(r)) out.push_back(r.counter);
  return out;
}

TEST(FiscalMemory, SampleRunsFromSecondOfJanuary95SkippingSundays) {
  FiscalMemory m = FiscalMemory::sample(400);
  const auto& r = m.reductions();
  ASSERT_EQ(r.size(), 400u);
  EXPECT_EQ(r[0].counter, 1);
  EXPECT_EQ((std::array{r[0].day, r[0].month, r[0].year}), (std::array{2, 1, 95}));
  // 08/01/95 is a Sunday: the seventh reduction is on Monday the 9th.
  EXPECT_EQ((std::array{r[6].day, r[6].month}), (std::array{9, 1}));
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].counter, static_cast<int>(i) + 1);
    EXPECT_GT(r[i].gross_cents, 0);
  }
  // Six reductions a week make 400 of them last over 66 weeks, which runs into 1996.
  EXPECT_EQ(r.back().year, 96);
  // The same memory every time.
  FiscalMemory again = FiscalMemory::sample(400);
  EXPECT_TRUE(std::equal(r.begin(), r.end(), again.reductions().begin(), [](const Reduction& a, const Reduction& b) {
    return a.counter == b.counter && a.day == b.day && a.month == b.month && a.year == b.year &&
           a.gross_cents == b.gross_cents;
  }));
  // Reports print the counter in four digits; a sample of 10'000 reductions is refused with an
  // exception rather than cut short.
  EXPECT_THROW(FiscalMemory::sample(10'000), std::invalid_argument);
}

TEST(ReadingText, ReportsTheReductionsOfTheRange) {
  // The fields are counter, day, month, year and gross amount in cents. The first reduction lies a
  // day before the range, so the total is 100000000 + 5 cents, printed as 1.000.000,05.
  FiscalMemory m({{7, 2, 1, 95, 123456}, {8, 3, 1, 95, 100000000}, {9, 4, 1, 95, 5}});
  EXPECT_EQ(reading_text(m, "030195040195"),
            "LEITURA DA MEMORIA FISCAL\r\n"
            "\r\n"
            "PERIODO: 03/01/95 A 04/01/95\r\n"
            "\r\n"
            "DATA      CRZ      VENDA BRUTA\r\n"
            "--------  ----  --------------\r\n"
            "03/01/95  0008    1.000.000,00\r\n"
            "04/01/95  0009            0,05\r\n"
            "--------  ----  --------------\r\n"
            "REDUCOES NO INTERVALO: 2\r\n"
            "VENDA BRUTA TOTAL: 1.000.000,05\r\n"
            "\r\n"
            "FIM DA LEITURA\r\n");
}

TEST(ReadingText, EmptyRangeSaysSo) {
  FiscalMemory m = FiscalMemory::sample(10);
  // Each half of the digits gives one counter, 0500 and 0600, far above the ten in memory. A mode
  // letter after the twelve digits is accepted.
  std::string text = reading_text(m, "000500000600R");
  EXPECT_NE(text.find("REDUCOES: 0500 A 0600\r\n"), std::string::npos);
  EXPECT_NE(text.find("NENHUMA REDUCAO NO INTERVALO\r\n"), std::string::npos);
  EXPECT_EQ(text.find("DATA "), std::string::npos);
}

struct RangeCase {
  const char* name;
  std::string digits;
  std::vector<int> counters;
};

// Around the turn of the century, to check the two-digit years.
FiscalMemory century() {
  // In date order the counters run 1 to 6: years 99 and 0 are 1999 and 2000, and 79 is 2079, the
  // far end of the span, not 1979.
  return FiscalMemory({{1, 30, 12, 99, 100}, {2, 31, 12, 99, 100}, {3, 3, 1, 0, 100}, {4, 28, 2, 0, 100},
                       {5, 1, 3, 0, 100}, {6, 2, 1, 79, 100}});
}

class Selection : public testing::TestWithParam<RangeCase> {};

TEST_P(Selection, PicksTheReductionsInRange) {
  EXPECT_EQ(counters_in(century(), GetParam().digits), GetParam().counters);
  // The report lists exactly those.
  std::string text = reading_text(century(), GetParam().digits);
  for (int c : GetParam().counters) {
    char crz[16];
    // The two spaces on each side match the counter's column in a table row; the heading of a
    // counter range has single spaces around its numbers.
    std::snprintf(crz, sizeof crz, "  %04d  ", c);
    EXPECT_NE(text.find(crz), std::string::npos) << c;
  }
}

// Dates are compared by year, month and day without asking whether the day exists: 31/02/00 falls
// after 28/02 and before 01/03, so alone it selects nothing, and as an upper bound it takes in
// counter 4. A reversed range is empty, not swapped. 000300010300 is read as dates although its
// first day is 00, while 000005009999R is read as counters 5 to 9999.
INSTANTIATE_TEST_SUITE_P(
    Printer, Selection,
    testing::Values(RangeCase{"AcrossTheCentury", "311299030100", {2, 3}},
                    RangeCase{"WholeSpanTo2079", "010180311279", {1, 2, 3, 4, 5, 6}},
                    RangeCase{"Year79IsAfter99", "010199311299", {1, 2}},
                    RangeCase{"ThirtyFirstOfFebruaryComparesInOrder", "310200310200", {}},
                    RangeCase{"UpToThirtyFirstOfFebruary", "280200310200", {4}},
                    RangeCase{"InitialAfterFinalIsEmpty", "030100311299", {}},
                    RangeCase{"DayZeroOfAMonth", "000300010300", {5}},
                    RangeCase{"Counters", "000002000004", {2, 3, 4}},
                    RangeCase{"CountersWithModeLetter", "000005009999R", {5, 6}},
                    RangeCase{"CounterZeroToZero", "000000000000", {}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(ReadingText, RejectsWhatIsNotTwelveDigits) {
  FiscalMemory m = FiscalMemory::sample(1);
  EXPECT_THROW(reading_text(m, "0101"), std::invalid_argument);
  // A direct caller gets an exception for these digits; sent to the printer as a command, they are
  // answered with status 0x00 0x80 instead.
  EXPECT_THROW(reading_text(m, "01019A310195"), std::invalid_argument);
}

TEST(ReadingText, SizedStreamRepeatsTheReportAndCutsIt) {
  FiscalMemory m = FiscalMemory::sample(30);
  const std::string whole = reading_text(m, "020195310195");
  EXPECT_EQ(reading_text(m, "020195310195", 10), whole.substr(0, 10));
  // Two whole reports and seven bytes of a third, so the stream must both start over and stop in
  // the middle of a report.
  const std::uint64_t size = whole.size() * 2 + 7;
  std::string sized = reading_text(m, "020195310195", size);
  ASSERT_EQ(sized.size(), size);
  EXPECT_EQ(sized, whole + whole + whole.substr(0, 7));
  // A size of 0 means an empty text, not the report at its natural length.
  EXPECT_EQ(reading_text(m, "020195310195", 0), "");
}

TEST(ReadingStream, HugeStreamIsProducedWithoutHoldingIt) {
  FiscalMemory m = FiscalMemory::sample(400);
  const std::uint64_t size = 16ull << 20;
  printer::ReadingStream stream(m, "020195311296", size);
  const std::string head = reading_text(m, "020195311296", 4096);
  std::uint8_t chunk[4096];
  std::uint64_t total = 0, etx = 0;
  bool head_ok = true;
  // The total grows after the body has run, so it is 0 just for the first chunk. That chunk is no
  // larger than the 4096 bytes of head, which keeps the comparison within it. A read of 0 bytes
  // ends the loop.
  for (std::size_t n; (n = stream.read(chunk, sizeof chunk)) > 0; total += n) {
    if (total == 0) head_ok = std::equal(chunk, chunk + n, head.begin());
    etx += static_cast<std::uint64_t>(std::count(chunk, chunk + n, printer::kEtx));
  }
  EXPECT_TRUE(head_ok);
  EXPECT_EQ(total, size);
  // The end byte is the printer's to add; the stream carries text alone.
  EXPECT_EQ(etx, 0u);
  EXPECT_TRUE(stream.done());
}

// The printer's answer to a reading is ACK, the status, the text, and 0x03.
class PrinterReading : public testing::TestWithParam<std::string> {};

TEST_P(PrinterReading, StreamEqualsTheReadingText) {
  Bench bench;
  Bytes expected = concat(Bytes{printer::kAck, 0x00, 0x00}, bytes_of(reading_text(bench.printer.memory(), GetParam())));
  expected.push_back(printer::kEtx);
  EXPECT_EQ(bench.exchange(reading_command(GetParam())), expected);
  EXPECT_EQ(bench.printer.bytes_sent(), expected.size());
  // The data follows the status bytes back to back at the line's pace.
  const auto& got = bench.driver.got();
  // The check spans the joins too: from status to text and from text to end byte there is no extra
  // gap.
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i].time - got[i - 1].time, 1'042u) << i;
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterReading,
                         testing::Values("020195310195", "000010000020", "010196311296"));

TEST(PrinterReading, SizedReadingThroughThePrinter) {
  printer::FiscalPrinter p(FiscalMemory::sample(50));
  p.set_reading_size(5ull << 20);
  // DTR has to be up before the command, or the printer would hold its answer and the loop below
  // would find nothing ready.
  p.pc_outputs(true, true, 0);
  Micros t = 0;
  // The clock moves one character time per byte and is left at the frame's last byte, from which
  // the reply is timed.
  for (std::uint8_t b : printer::make_frame(reading_command("000001000050"))) p.receive(b, t += 1'042);
  std::uint64_t count = 0, etx = 0;
  std::uint8_t last = 0;
  for (;;) {
    // Jumps straight to the time the next byte is due, so no wire is emulated and no byte is
    // stored. Once a time is given, next_byte() at that time must yield a byte.
    Micros ready = p.next_ready(t);
    if (ready == pc::kNever) break;
    t = ready;
    std::optional<std::uint8_t> b = p.next_byte(t);
    ASSERT_TRUE(b.has_value());
    ++count;
    last = *b;
    if (*b == printer::kEtx) ++etx;
  }
  // Acknowledgement and two status bytes, 5'242'880 bytes of text, and the end byte: 5'242'884 in
  // all.
  EXPECT_EQ(count, 3 + (5ull << 20) + 1);
  EXPECT_EQ(etx, 1u);
  EXPECT_EQ(last, printer::kEtx);
}

}  // namespace
}  // namespace printer_test
