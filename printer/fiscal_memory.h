// The printer's fiscal memory (one record per daily reduction) and the text
// of a fiscal memory reading produced from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace printer {

// The fiscal memory: one record per daily reduction.
struct Reduction {
  int counter;        // reduction counter (CRZ), 1 to 9999
  int day, month, year;  // year as two digits
  std::int64_t gross_cents;  // day's gross sales
};

class FiscalMemory {
 public:
  // A plausible memory: `days` reductions (0 to 9999) from 02/01/95 on,
  // skipping Sundays, counters from 1, the same sales every time.
  static FiscalMemory sample(int days = 400);
  explicit FiscalMemory(std::vector<Reduction> reductions);
  const std::vector<Reduction>& reductions() const { return reductions_; }

 private:
  std::vector<Reduction> reductions_;
};

// The four-digit year of a two-digit one: 80 to 99 are 19YY, 00 to 79 20YY.
int full_year(int two_digit_year);

// What a reading command asks for: DDMMYYDDMMYY is a date range, and
// 00CCCC00CCCC a counter range. A day 00 makes no date, so twelve digits
// whose first and seventh pairs are both "00" are read as counters.
struct ReadingRange {
  enum class Kind { dates, counters };
  Kind kind;
  // Dates as YYYYMMDD (year through full_year); counters as they are.
  long first, last;

  // `digits`: the twelve digits, optionally followed by the mode letter.
  // Anything else throws std::invalid_argument.
  static ReadingRange from_digits(const std::string& digits);
  bool contains(const Reduction& r) const;
};

// The data stream of one reading, produced a byte at a time so that a
// reading of many megabytes never sits in memory: the report is built once
// (a few hundred bytes plus one line per reduction) and, for a sized
// stream, repeated and cut to the size asked. It never holds the byte 0x03.
class ReadingStream {
 public:
  ReadingStream(const FiscalMemory& memory, const std::string& command_digits,
                std::optional<std::uint64_t> size = std::nullopt);

  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return pos_; }
  bool done() const { return pos_ >= size_; }
  // The next byte; only while !done().
  std::uint8_t next() {
    const auto b = static_cast<std::uint8_t>(report_[static_cast<std::size_t>(pos_ % report_.size())]);
    ++pos_;
    return b;
  }
  // Up to `room` bytes into `out`; gives how many.
  std::size_t read(std::uint8_t* out, std::size_t room);

 private:
  std::string report_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// The reading's data stream (without the end byte 0x03) for one reading
// command (twelve digits and the mode letter). `size`, when given, makes the
// stream exactly that many bytes long, the report repeated and cut as needed.
std::string reading_text(const FiscalMemory& memory, const std::string& command_digits,
                         std::optional<std::uint64_t> size = std::nullopt);

}  // namespace printer
