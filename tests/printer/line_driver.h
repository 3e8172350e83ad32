// Plays the UART's part on an emulated line for the printer's tests: sends
// bytes as fast as the wire takes them, and takes every byte as it arrives
// (or none, while "full"), moving the clock from event to event.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/wire/device_line.h"

namespace printer_test {

using pc::Micros;

struct Got {
  Micros time;  // when the UART got it
  std::uint8_t value;
};

class LineDriver {
 public:
  explicit LineDriver(std::unique_ptr<pc::Device> device, bool dtr = true)
      : line_(std::move(device)) {
    line_.configure(pc::LineSettings{}, 0);
    line_.set_outputs(dtr, true, 0);
  }

  wire::DeviceLine& line() { return line_; }
  Micros now() const { return now_; }
  const std::vector<Got>& got() const { return got_; }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> v;
    for (const Got& g : got_) v.push_back(g.value);
    return v;
  }

  // Each byte goes out as soon as the wire is free; receives meanwhile.
  void send(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      while (!line_.transmit(b, now_)) step(pc::kNever);
    }
  }
  void dtr(bool on) { line_.set_outputs(on, true, now_); }
  void full(bool on) { full_ = on; }

  // Moves to the next event, but not past `limit`; false when there is none.
  bool step(Micros limit) {
    take();
    Micros e = line_.next_event(now_);
    if (e == pc::kNever && limit == pc::kNever) return false;
    Micros to = e < limit ? e : limit;
    if (to <= now_) to = now_ + 1;  // due now: look again a microsecond on
    if (to > limit) return false;
    now_ = to;
    take();
    return true;
  }
  // Runs until nothing more happens, or until `limit`.
  void run(Micros limit = pc::kNever) {
    while (step(limit)) {
    }
    if (limit != pc::kNever && now_ < limit) {
      now_ = limit;
      take();
    }
  }
  void run_for(Micros span) { run(now_ + span); }

 private:
  void take() {
    std::uint8_t buf[16];
    int n = line_.receive(buf, full_ ? 0 : 16, now_);
    for (int i = 0; i < n; ++i) got_.push_back({now_, buf[i]});
  }

  wire::DeviceLine line_;
  Micros now_ = 0;
  bool full_ = false;
  std::vector<Got> got_;
};

}  // namespace printer_test
