// Emulated COM lines: a wire that carries bytes at the line's own pace (one
// character time each, 1.0417 ms at 9600 baud 8N1) between the UART and a
// device model, and the line with nothing attached. By default the wire
// holds a byte the UART has no room for (nothing is ever lost, as over a
// host's buffered device); it can be told to lose it, as a real wire does.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/machine/device.h"
#include "platform/machine/line.h"

namespace wire {

using pc::Micros;

struct WireByte {
  Micros time;         // when the byte's last bit was on the wire
  std::uint8_t value;
};

class DeviceLine : public pc::Line {
 public:
  // What becomes of a byte the UART has no room for when it arrives.
  enum class Full {
    held,  // the line keeps it, and the device waits, until there is room
    lost,  // a wire: the device goes on at its pace, the byte is lost (overrun)
  };
  explicit DeviceLine(std::unique_ptr<pc::Device> device, Full full = Full::held);
  pc::Device& device() { return *device_; }

  void configure(const pc::LineSettings& settings, Micros now) override;
  void set_outputs(bool dtr, bool rts, Micros now) override;
  bool transmit(std::uint8_t byte, Micros now) override;
  pc::ModemInputs inputs(Micros now) override;
  int receive(std::uint8_t* into, int room, Micros now) override;
  Micros next_event(Micros now) override;
  bool scheduled() const override { return true; }
  bool loses_when_full() const override { return full_ == Full::lost; }

  // Every byte the PC sent and every byte that reached the UART, with times.
  const std::vector<WireByte>& sent() const { return sent_; }
  const std::vector<WireByte>& delivered() const { return delivered_; }
  // Recording can be switched off for long streams.
  void record(bool on) { record_ = on; }

 private:
  // Brings the wire up to `now`: the PC's byte reaches the device when its
  // last bit is in, and the device's next byte starts as soon as it is ready
  // and the wire is free, in the order these happened.
  void advance(Micros now);
  // When the device's next byte would start, or kNever.
  Micros next_start() const;

  std::unique_ptr<pc::Device> device_;
  Full full_;
  Micros char_time_ = pc::LineSettings{}.char_time();
  Micros device_time_ = 0;      // the last moment the device was told or asked anything

  // PC -> device: at most one byte on the wire.
  bool tx_busy_ = false;
  std::uint8_t tx_byte_ = 0;
  Micros tx_done_ = 0;

  // Device -> PC: at most one byte, on the wire or arrived and not yet taken
  // by the UART; while it waits the device is not asked for more.
  bool rx_full_ = false;
  std::uint8_t rx_byte_ = 0;
  Micros rx_arrival_ = 0;
  bool rx_refused_ = false;     // offered to a UART that had no room
  Micros rx_floor_ = 0;         // the next byte starts no earlier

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
  bool scheduled() const override { return true; }

 private:
  pc::LineSettings settings_{};
  Micros wire_free_ = 0;
};

}  // namespace wire
