// A device for the driver's unit tests: it records what the PC sends, with
// times, sends bytes at given moments or in answer to a byte sequence, drives
// its modem outputs on a schedule, and, if asked, obeys flow control on its
// DSR input (the PC's DTR pin) like the printer does.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/machine/device.h"

namespace emulated {

using pc::Micros;

class ScriptedPeer : public pc::Device {
 public:
  struct Byte {
    Micros time;
    std::uint8_t value;
  };

  // CTS, DSR and DCD on and RI off, unless told otherwise.
  explicit ScriptedPeer(pc::ModemInputs inputs = {.cts = true, .dsr = true, .ri = false, .dcd = true});

  // Sends `bytes` from `time` on, back to back, after whatever was due before.
  ScriptedPeer& send_at(Micros time, std::vector<std::uint8_t> bytes);
  // Each time the PC has sent `received` (again, counted from the previous
  // match), sends `reply` `delay` after its last byte.
  ScriptedPeer& on(std::vector<std::uint8_t> received, std::vector<std::uint8_t> reply, Micros delay = 0);
  // Drives CTS, DSR, RI and DCD so from `time` on.
  ScriptedPeer& modem_at(Micros time, pc::ModemInputs inputs);
  // Holds while the PC's DTR pin is low, after at most `lag` more bytes once
  // it drops; nothing goes out before DTR has risen.
  ScriptedPeer& obey_flow_control(int lag = 2);

  const std::vector<Byte>& received() const { return received_; }
  std::vector<std::uint8_t> received_bytes() const;
  std::uint64_t bytes_sent() const { return sent_; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }

  void receive(std::uint8_t byte, Micros now) override;
  void pc_outputs(bool dtr, bool rts, Micros now) override;
  pc::ModemInputs pc_inputs(Micros now) const override;
  std::optional<std::uint8_t> next_byte(Micros now) override;
  // Also the moment of the next scheduled modem change, so that the line
  // looks at the peer then (next_byte gives nothing at such a moment).
  Micros next_ready(Micros now) const override;

 private:
  struct Chunk {
    Micros time;
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
  };
  struct Rule {
    std::vector<std::uint8_t> trigger, reply;
    Micros delay;
    std::size_t since = 0;  // received bytes before this index are used up
  };
  bool held() const { return obey_ && !dtr_ && lag_left_ <= 0; }

  pc::ModemInputs inputs_;
  std::vector<std::pair<Micros, pc::ModemInputs>> modem_;  // by time
  std::deque<Chunk> out_;                                  // by time
  std::vector<Rule> rules_;
  std::vector<Byte> received_;
  std::uint64_t sent_ = 0;
  bool dtr_ = false, rts_ = false;
  bool obey_ = false;
  int lag_ = 0, lag_left_ = 0;
};

}  // namespace emulated
