// The far end of a serial line, seen from the wire: a device model such as
// the fiscal printer. Lines pace the bytes; the device only says what it
// sends and when it is ready to send it.
#pragma once

#include <cstdint>
#include <optional>

#include "line.h"
#include "time.h"

namespace pc {

class Device {
 public:
  virtual ~Device() = default;

  // A byte from the PC has fully arrived at `now`.
  virtual void receive(std::uint8_t byte, Micros now) = 0;
  // The PC's DTR and RTS pins, which the device sees as its DSR and CTS.
  virtual void pc_outputs(bool dtr, bool rts, Micros now) = 0;
  // What the device drives towards the PC: CTS, DSR, DCD, RI.
  virtual ModemInputs pc_inputs(Micros now) const = 0;

  // The byte the device starts sending at `now`, if one is ready then (its
  // reply delay has passed and flow control allows it).
  virtual std::optional<std::uint8_t> next_byte(Micros now) = 0;
  // The earliest moment at which next_byte may give a byte, `now` if one is
  // ready at once, kNever while it has nothing to send or is held off.
  virtual Micros next_ready(Micros now) const = 0;
};

}  // namespace pc
