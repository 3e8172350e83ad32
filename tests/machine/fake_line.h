// A line whose far end the test drives by hand.
#pragma once

#include <deque>
#include <vector>

#include "platform/machine/line.h"

namespace test {

// Stands in for a real line: the test fills the incoming bytes and modem inputs directly, and
// reads back what the UART set or sent.
class FakeLine : public pc::Line {
 public:
  void configure(const pc::LineSettings& s, pc::Micros) override { settings = s; ++configured; }
  void set_outputs(bool d, bool r, pc::Micros) override { dtr = d; rts = r; }
  // A refused byte is not kept, so the caller must offer it again; with a character time of 1042,
  // a byte taken at 0 blocks the next until 1042.
  bool transmit(std::uint8_t byte, pc::Micros now) override {
    if (now < wire_free) return false;
    sent.push_back(byte);
    wire_free = now + settings.char_time();
    return true;
  }
  pc::ModemInputs inputs(pc::Micros) override { return modem; }
  int receive(std::uint8_t* into, int room, pc::Micros) override {
    int n = 0;
    while (n < room && !incoming.empty()) {
      into[n++] = incoming.front();
      incoming.pop_front();
    }
    return n;
  }
  bool loses_when_full() const override { return wire; }
  // Waiting bytes are due at once, ahead of the wire coming free.
  pc::Micros next_event(pc::Micros now) override {
    if (!incoming.empty()) return now;
    return wire_free > now ? wire_free : pc::kNever;
  }

  pc::LineSettings settings{};
  int configured = 0;
  bool dtr = false, rts = false;
  pc::ModemInputs modem{};
  std::deque<std::uint8_t> incoming;
  std::vector<std::uint8_t> sent;
  pc::Micros wire_free = 0;
  bool wire = false;  // read by the UART when it is attached
};

}  // namespace test
