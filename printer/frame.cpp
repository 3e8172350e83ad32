/*
 * Builds command frames and recovers them from a byte stream, with one checksum function serving
 * both directions. The parser keeps its place between calls and yields a frame only on its closing
 * byte. A wrong checksum still yields a frame, so callers must test checksum_ok.
 */
#include "frame.h"

namespace printer {

std::uint16_t checksum(std::span<const std::uint8_t> command) {
  std::uint16_t sum = 0;
  for (std::uint8_t b : command) sum = static_cast<std::uint16_t>(sum + b);
  return sum;
}

std::vector<std::uint8_t> make_frame(std::span<const std::uint8_t> command) {
  // ESC 0x13 gives length 4 and sum 0x2E, hence 02 04 00 1B 13 2E 00. Above 65533 command bytes
  // the length would wrap.
  const auto length = static_cast<std::uint16_t>(command.size() + 2);
  const std::uint16_t sum = checksum(command);
  std::vector<std::uint8_t> frame;
  frame.reserve(command.size() + 5);
  frame.push_back(kStx);
  frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(length >> 8));
  frame.insert(frame.end(), command.begin(), command.end());
  frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(sum >> 8));
  return frame;
}

std::optional<Frame> FrameParser::feed(std::uint8_t byte, Micros now) {
  // Tested before the switch, so a late byte is itself examined as a possible STX; a pause of
  // exactly gap_ keeps the frame.
  if (state_ != State::idle && now - last_ > gap_) state_ = State::idle;
  last_ = now;
  switch (state_) {
    case State::idle:
      if (byte == kStx) state_ = State::length_low;
      return std::nullopt;
    case State::length_low:
      length_ = byte;
      state_ = State::length_high;
      return std::nullopt;
    case State::length_high:
      length_ = static_cast<std::uint16_t>(length_ | (byte << 8));
      // Cleared before the length test, since finish() would otherwise take the previous frame's
      // bytes for this one.
      body_.clear();
      // A length below 2 leaves no room for the checksum: a bad frame.
      if (length_ < 2) return finish();
      state_ = State::body;
      return std::nullopt;
    case State::body:
      body_.push_back(byte);
      if (body_.size() < length_) return std::nullopt;
      return finish();
  }
  return std::nullopt;
}

Frame FrameParser::finish() {
  state_ = State::idle;
  Frame frame;
  if (body_.size() < 2) return frame;
  const std::size_t n = body_.size() - 2;
  frame.command.assign(body_.begin(), body_.begin() + static_cast<std::ptrdiff_t>(n));
  const auto sent = static_cast<std::uint16_t>(body_[n] | (body_[n + 1] << 8));
  frame.checksum_ok = sent == checksum(frame.command);
  return frame;
}

}  // namespace printer
