// Emulated COM lines: a wire that carries bytes at the line's own pace (one
// character time each, 1.0417 ms at 9600 baud 8N1) between the UART and a
// device model, and the line with nothing attached.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/machine/device.h"
#include "platform/machine/line.h"

namespace emulated {

using pc::Micros;

struct WireByte {
  Micros time;         // when the byte's last bit was on the wire
  std::uint8_t value;
};

class DeviceLine : public pc::Line {
 public:
  explicit DeviceLine(std::unique_ptr<pc::Device> device);
  pc::Device& device() { return *device_; }

  void configure(const pc::LineSettings& settings, Micros now) override;
  void set_outputs(bool dtr, bool rts, Micros now) override;
  bool transmit(std::uint8_t byte, Micros now) override;
  pc::ModemInputs inputs(Micros now) override;
  int receive(std::uint8_t* into, int room, Micros now) override;
  Micros next_event(Micros now) override;

  // Every byte the PC sent and every byte that reached the UART, with times.
  const std::vector<WireByte>& sent() const { return sent_; }
  const std::vector<WireByte>& delivered() const { return delivered_; }
  // Recording can be switched off for long streams.
  void record(bool on) { record_ = on; }

 private:
  // (internals are the implementation's)
  std::unique_ptr<pc::Device> device_;
  std::vector<WireByte> sent_, delivered_;
  bool record_ = true;
};

// Nothing attached: every modem input off, no byte ever arrives, and what
// the UART sends goes out at the line's pace into the void.
class NullLine : public pc::Line {
 public:
  void configure(const pc::LineSettings& settings, Micros now) override;
  void set_outputs(bool dtr, bool rts, Micros now) override;
  bool transmit(std::uint8_t byte, Micros now) override;
  pc::ModemInputs inputs(Micros now) override;
  int receive(std::uint8_t* into, int room, Micros now) override;
  Micros next_event(Micros now) override;

 private:
  pc::LineSettings settings_{};
  Micros wire_free_ = 0;
};

}  // namespace emulated
