// A host line that stands for any descriptor, for tests of what is made and
// watched around the lines: it asks each wait for what it is given and keeps
// what it is told. As a COM line it is nothing at the other end.
#pragma once

#include <optional>

#include "platform/linux/serial/polled_line.h"

namespace serial_test {

class FakePolledLine : public linux_host::PolledLine {
 public:
  explicit FakePolledLine(linux_host::PollRequest asks = {}) : request(asks) {}

  void configure(const pc::LineSettings&, pc::Micros) override {}
  void set_outputs(bool, bool, pc::Micros) override {}
  bool transmit(std::uint8_t, pc::Micros) override { return true; }
  pc::ModemInputs inputs(pc::Micros) override { return {}; }
  int receive(std::uint8_t*, int, pc::Micros) override { return 0; }
  pc::Micros next_event(pc::Micros) override { return pc::kNever; }

  linux_host::PollRequest poll_request() override { return request; }
  void polled(short revents) override { reported = revents; }
  void not_polled() override { left_out = true; }

  linux_host::PollRequest request;
  std::optional<short> reported;  // what the last poll found on the descriptor
  bool left_out = false;          // a wait went without it
};

}  // namespace serial_test
