// The printer's command frame: STX, a 16-bit length (the command bytes plus
// the two checksum bytes), the command bytes, and a 16-bit checksum (the sum
// of the command bytes modulo 65536); both 16-bit fields low byte first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/machine/time.h"

namespace printer {

using pc::Micros;

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;   // ends a reading's data stream
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kEsc = 0x1B;

// The sum of the command bytes, as the frame carries it.
std::uint16_t checksum(std::span<const std::uint8_t> command);
// The whole frame for `command`, as the PC sends it.
std::vector<std::uint8_t> make_frame(std::span<const std::uint8_t> command);

struct Frame {
  std::vector<std::uint8_t> command;
  bool checksum_ok = false;
};

// Takes the bytes from the line one at a time and gives each whole frame.
// Bytes outside a frame are skipped until an STX. A frame whose bytes come
// further apart than `gap` is abandoned (the printer's receive time-out),
// so a stray STX cannot swallow the commands that follow it.
class FrameParser {
 public:
  explicit FrameParser(Micros gap) : gap_(gap) {}
  std::optional<Frame> feed(std::uint8_t byte, Micros now);
  bool in_frame() const { return state_ != State::idle; }
  void set_gap(Micros gap) { gap_ = gap; }

 private:
  Frame finish();

  enum class State { idle, length_low, length_high, body };
  Micros gap_;
  State state_ = State::idle;
  Micros last_ = 0;
  std::uint16_t length_ = 0;
  std::vector<std::uint8_t> body_;  // command bytes, then the two checksum bytes
};

}  // namespace printer
