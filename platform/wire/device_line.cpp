#include "device_line.h"

#include <algorithm>

namespace wire {

DeviceLine::DeviceLine(std::unique_ptr<pc::Device> device, Full full) : device_(std::move(device)), full_(full) {}

Micros DeviceLine::next_start() const {
  const Micros from = std::max(rx_floor_, device_time_);
  const Micros ready = device_->next_ready(from);
  return ready == pc::kNever ? pc::kNever : std::max(ready, from);
}

void DeviceLine::advance(Micros now) {
  for (;;) {
    const Micros start = rx_full_ ? pc::kNever : next_start();
    const Micros done = tx_busy_ ? tx_done_ : pc::kNever;
    if (done <= now && done <= start) {
      tx_busy_ = false;
      device_time_ = std::max(device_time_, done);
      device_->receive(tx_byte_, done);
    } else if (start <= now) {
      device_time_ = start;
      if (std::optional<std::uint8_t> byte = device_->next_byte(start)) {
        rx_full_ = true;
        rx_byte_ = *byte;
        rx_arrival_ = start + char_time_;
        rx_refused_ = false;
        rx_floor_ = rx_arrival_;
      } else {
        // Ready, yet nothing came (a peer that only wanted to be looked at):
        // ask again later, never twice at the same moment.
        rx_floor_ = start + 1;
      }
    } else {
      return;
    }
  }
}

void DeviceLine::configure(const pc::LineSettings& settings, Micros now) {
  advance(now);
  char_time_ = settings.char_time();
}

void DeviceLine::set_outputs(bool dtr, bool rts, Micros now) {
  advance(now);
  device_time_ = std::max(device_time_, now);
  device_->pc_outputs(dtr, rts, now);
}

bool DeviceLine::transmit(std::uint8_t byte, Micros now) {
  advance(now);
  if (tx_busy_) return false;
  tx_busy_ = true;
  tx_byte_ = byte;
  tx_done_ = now + char_time_;
  if (record_) sent_.push_back({tx_done_, byte});
  return true;
}

pc::ModemInputs DeviceLine::inputs(Micros now) {
  // What the device drives depends on the moment alone, not on the bytes in
  // flight: no need to bring the wire up to date (this is asked very often).
  return device_->pc_inputs(now);
}

int DeviceLine::receive(std::uint8_t* into, int room, Micros now) {
  advance(now);
  int n = 0;
  while (rx_full_ && rx_arrival_ <= now) {
    if (n >= room) {
      rx_refused_ = true;
      break;
    }
    into[n++] = rx_byte_;
    if (record_) delivered_.push_back({rx_arrival_, rx_byte_});
    rx_full_ = false;
    // A byte taken late held the wire: the one behind it could at most have
    // finished in the meantime, so it starts no earlier than a character
    // time before now. A wire that loses bytes holds nothing: the device's
    // next byte came right behind.
    rx_floor_ = full_ == Full::lost ? rx_arrival_ : std::max(rx_arrival_, now > char_time_ ? now - char_time_ : 0);
    advance(now);
  }
  return n;
}

Micros DeviceLine::next_event(Micros now) {
  advance(now);
  Micros next = tx_busy_ ? tx_done_ : pc::kNever;
  if (rx_full_) {
    // An arrived byte is due now, unless the UART had no room for it: then
    // only the program's reading makes room, and that is no event of ours.
    if (rx_arrival_ > now) next = std::min(next, rx_arrival_);
    else if (!rx_refused_) next = now;
  } else {
    next = std::min(next, next_start());
  }
  return next;
}

void NullLine::configure(const pc::LineSettings& settings, Micros /*now*/) { settings_ = settings; }

void NullLine::set_outputs(bool /*dtr*/, bool /*rts*/, Micros /*now*/) {}

bool NullLine::transmit(std::uint8_t /*byte*/, Micros now) {
  if (now < wire_free_) return false;
  wire_free_ = now + settings_.char_time();
  return true;
}

pc::ModemInputs NullLine::inputs(Micros /*now*/) { return {}; }

int NullLine::receive(std::uint8_t* /*into*/, int /*room*/, Micros /*now*/) { return 0; }

Micros NullLine::next_event(Micros now) { return wire_free_ > now ? wire_free_ : pc::kNever; }

}  // namespace wire
