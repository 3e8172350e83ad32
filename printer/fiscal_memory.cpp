/*
 * Makes up a sales history and renders readings of it as text with CR LF line ends. A command's
 * twelve digits become a ReadingRange, report() passes every reduction through it and lays out one
 * string, and ReadingStream hands that string out byte by byte, starting over when the size asked
 * is longer than the report. Dates and counters are both compared as plain numbers, so one test
 * serves either kind of range. Malformed digits or a day count out of range throw
 * std::invalid_argument.
 */
#include "fiscal_memory.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace printer {

namespace {

// Deterministic spread of the day's sales (splitmix64).
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The caller has checked that both places hold digits; nothing is checked here.
int pair_at(const std::string& digits, std::size_t at) {
  return (digits[at] - '0') * 10 + (digits[at + 1] - '0');
}

// With the widened year in front, number order is date order across the century: 31/12/99 gives
// 19991231 and 01/01/00 gives 20000101.
long date_key(int day, int month, int year) {
  return long{full_year(year)} * 10000 + month * 100 + day;
}

// 1234567 cents as "12.345,67".
std::string money(std::int64_t cents) {
  std::string units = std::to_string(cents / 100);
  std::string grouped;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // A dot goes in where a multiple of three digits is still to come: in "12345" that is at i =
    // 2, which gives "12.345".
    if (i > 0 && (units.size() - i) % 3 == 0) grouped += '.';
    grouped += units[i];
  }
  char tail[8];
  std::snprintf(tail, sizeof tail, ",%02d", static_cast<int>(cents % 100));
  return grouped + tail;
}

std::string report(const FiscalMemory& memory, const std::string& digits) {
  // Parsing comes first because it throws on bad input; the substr calls below rely on its twelve
  // digits.
  const ReadingRange range = ReadingRange::from_digits(digits);
  std::string out = "LEITURA DA MEMORIA FISCAL\r\n\r\n";
  if (range.kind == ReadingRange::Kind::dates) {
    out += "PERIODO: " + digits.substr(0, 2) + "/" + digits.substr(2, 2) + "/" + digits.substr(4, 2) +
           " A " + digits.substr(6, 2) + "/" + digits.substr(8, 2) + "/" + digits.substr(10, 2) + "\r\n\r\n";
  } else {
    out += "REDUCOES: " + digits.substr(2, 4) + " A " + digits.substr(8, 4) + "\r\n\r\n";
  }

  int count = 0;
  std::int64_t total = 0;
  for (const Reduction& r : memory.reductions()) {
    if (!range.contains(r)) continue;
    // The table's heading waits for the first match, so an empty range gets only the message
    // below.
    if (count == 0) out += "DATA      CRZ      VENDA BRUTA\r\n--------  ----  --------------\r\n";
    char line[64];
    std::snprintf(line, sizeof line, "%02d/%02d/%02d  %04d  %14s\r\n", r.day, r.month, r.year % 100,
                  r.counter, money(r.gross_cents).c_str());
    out += line;
    ++count;
    total += r.gross_cents;
  }
  if (count == 0) {
    out += "NENHUMA REDUCAO NO INTERVALO\r\n";
  } else {
    out += "--------  ----  --------------\r\n";
    out += "REDUCOES NO INTERVALO: " + std::to_string(count) + "\r\n";
    out += "VENDA BRUTA TOTAL: " + money(total) + "\r\n";
  }
  out += "\r\nFIM DA LEITURA\r\n";
  return out;
}

}  // namespace

int full_year(int two_digit_year) {
  return two_digit_year >= 80 ? 1900 + two_digit_year : 2000 + two_digit_year;
}

FiscalMemory::FiscalMemory(std::vector<Reduction> reductions) : reductions_(std::move(reductions)) {}

FiscalMemory FiscalMemory::sample(int days) {
  using namespace std::chrono;
  if (days < 0 || days > 9999) throw std::invalid_argument("a fiscal memory holds 0 to 9999 reductions");
  std::vector<Reduction> reductions;
  reductions.reserve(static_cast<std::size_t>(days));
  sys_days day = sys_days{year{1995} / January / 2};
  for (int counter = 1; counter <= days; ++counter, day += std::chrono::days{1}) {
    // The loop steps on from the moved day, so no date comes twice: counter 6 is Saturday
    // 07/01/95, and counter 7 skips the 8th for Monday the 9th.
    if (weekday{day} == Sunday) day += std::chrono::days{1};
    const year_month_day ymd{day};
    // Gives 50,000 to 1,499,999 cents, that is 500,00 to 14.999,99 before the Saturday cut.
    std::int64_t cents = 50'000 + static_cast<std::int64_t>(mix(static_cast<std::uint64_t>(counter)) % 1'450'000);
    if (weekday{day} == Saturday) cents = cents * 3 / 5;  // half a day's trade
    reductions.push_back({counter, static_cast<int>(unsigned{ymd.day()}),
                          static_cast<int>(unsigned{ymd.month()}), static_cast<int>(ymd.year()) % 100, cents});
  }
  return FiscalMemory(std::move(reductions));
}

ReadingRange ReadingRange::from_digits(const std::string& digits) {
  if (digits.size() < 12 || digits.size() > 13) throw std::invalid_argument("a reading range is twelve digits");
  for (std::size_t i = 0; i < 12; ++i)
    if (digits[i] < '0' || digits[i] > '9') throw std::invalid_argument("a reading range is twelve digits");
  if (digits.compare(0, 2, "00") == 0 && digits.compare(6, 2, "00") == 0) {
    // "000001000050" gives counters 1 to 50: the four digits after each "00".
    return {Kind::counters, std::stol(digits.substr(2, 4)), std::stol(digits.substr(8, 4))};
  }
  return {Kind::dates, date_key(pair_at(digits, 0), pair_at(digits, 2), pair_at(digits, 4)),
          date_key(pair_at(digits, 6), pair_at(digits, 8), pair_at(digits, 10))};
}

bool ReadingRange::contains(const Reduction& r) const {
  const long key = kind == Kind::dates ? date_key(r.day, r.month, r.year % 100) : long{r.counter};
  // Both ends count as inside. A range given backwards contains nothing, and its report says that
  // no reduction was found.
  return first <= key && key <= last;
}

// size_ is worked out from report_, so report_ must stay declared before it in the class.
ReadingStream::ReadingStream(const FiscalMemory& memory, const std::string& command_digits,
                             std::optional<std::uint64_t> size)
    : report_(report(memory, command_digits)), size_(size.value_or(report_.size())) {}

std::size_t ReadingStream::read(std::uint8_t* out, std::size_t room) {
  std::size_t n = 0;
  while (n < room && !done()) out[n++] = next();
  return n;
}

std::string reading_text(const FiscalMemory& memory, const std::string& command_digits,
                         std::optional<std::uint64_t> size) {
  ReadingStream stream(memory, command_digits, size);
  // Unlike the stream, this holds the whole reading in memory; the buffer has the stream's exact
  // size, so one read fills it.
  std::string text(static_cast<std::size_t>(stream.size()), '\0');
  stream.read(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  return text;
}

}  // namespace printer
