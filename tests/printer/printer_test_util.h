// Shared pieces of the printer's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "line_driver.h"
#include "printer/fiscal_printer.h"

namespace printer_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes reading_command(const std::string& digits, char mode = 'R') {
  Bytes c = {printer::kEsc, 0x08};
  for (char d : digits) c.push_back(static_cast<std::uint8_t>(d));
  c.push_back(static_cast<std::uint8_t>(mode));
  return c;
}

inline const Bytes kStatusRequest = {printer::kEsc, 0x13};

inline Bytes concat(Bytes a, const Bytes& b) {
  for (std::uint8_t x : b) a.push_back(x);
  return a;
}

// A printer on a line, with the driver that plays the PC.
struct Bench {
  explicit Bench(printer::Faults faults = {}, printer::FiscalMemory memory = printer::FiscalMemory::sample(60),
                 bool dtr = true)
      : driver(std::make_unique<printer::FiscalPrinter>(std::move(memory), std::move(faults)), dtr),
        printer(static_cast<printer::FiscalPrinter&>(driver.line().device())) {}

  // Sends the frame of `command` and runs until the line is quiet.
  Bytes exchange(const Bytes& command) {
    std::size_t before = driver.got().size();
    driver.send(printer::make_frame(command));
    driver.run();
    Bytes b = driver.bytes();
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(before), b.end());
  }
  // When the last byte the PC sent was fully on the wire.
  Micros last_sent() { return driver.line().sent().back().time; }

  LineDriver driver;
  printer::FiscalPrinter& printer;
};

}  // namespace printer_test
