/*
 * Plays a fiscal printer on a serial line, with faults that can be switched in. Bytes from the PC
 * go through the parser; each whole frame is recorded and answered by a Reply queued with its
 * start time. The line then asks next_ready() when a byte can go and takes it with next_byte(),
 * which sends a reply's head, then its stream, then the end byte. The PC's DTR drives dsr_, which
 * holds the output back while it is off.
 */
#include "fiscal_printer.h"

#include <algorithm>
#include <string>

namespace printer {

namespace {

constexpr std::uint8_t kStatusRequest = 0x13;
constexpr std::uint8_t kReading = 0x08;
constexpr std::size_t kReadingLength = 15;  // ESC, 0x08, twelve digits, the mode letter

// Status bits this model sets of its own accord.
constexpr std::uint8_t kS1UnknownCommand = 0x04;     // "Comando Inexistente"
constexpr std::uint8_t kS1ParameterCount = 0x01;     // "Numero de Parametros Invalido"
constexpr std::uint8_t kS2NotExecuted = 0x01;        // no message: "not executed" only
constexpr std::uint8_t kS2ParameterType = 0x80;      // "Tipo do Parametro Invalido"

}  // namespace

FiscalPrinter::FiscalPrinter(FiscalMemory memory, Faults faults)
    : memory_(std::move(memory)), faults_(std::move(faults)), parser_(faults_.frame_gap) {}

void FiscalPrinter::receive(std::uint8_t byte, Micros now) {
  // Set before each byte, so the parser works with the gap that faults_ holds at that moment.
  parser_.set_gap(faults_.frame_gap);
  if (std::optional<Frame> frame = parser_.feed(byte, now)) {
    // Recorded ahead of the answer, so frames with a bad checksum or met with silence are listed
    // too.
    frames_.push_back(frame->command);
    answer(*frame, now);
  }
}

// Only judges the command: it gives the two status bytes and whether a reading follows, and queues
// nothing itself.
FiscalPrinter::Outcome FiscalPrinter::execute(const std::vector<std::uint8_t>& command) const {
  Outcome unknown{kS1UnknownCommand, kS2NotExecuted, false};
  if (command.size() < 2 || command[0] != kEsc) return unknown;
  switch (command[1]) {
    case kStatusRequest:
      if (command.size() != 2) return {kS1ParameterCount, kS2NotExecuted, false};
      return {};
    case kReading: {
      if (command.size() != kReadingLength) return {kS1ParameterCount, kS2NotExecuted, false};
      // Places 2 to 13 are the twelve digits. Checking them here keeps ReadingRange::from_digits
      // from throwing when answer() builds the stream.
      for (std::size_t i = 2; i < 14; ++i)
        if (command[i] < '0' || command[i] > '9') return {0, kS2ParameterType, false};
      const std::uint8_t mode = command[14];
      if (mode == 'R') return {0, 0, true};
      // Another letter asks for the reading on paper, which leaves nothing on the line.
      if (mode >= 'A' && mode <= 'Z') return {};
      return {0, kS2ParameterType, false};
    }
    default:
      return unknown;
  }
}

// The first case that applies wins: silence, then NAK, a forced first byte, a forced reply to
// readings, and last the real answer. The forced ones are a single byte, with no status or stream
// behind it.
void FiscalPrinter::answer(const Frame& frame, Micros end) {
  if (faults_.silent) return;
  Reply reply(end + faults_.reply_delay);
  if (!frame.checksum_ok || faults_.nak) {
    reply.head.push_back(kNak);
  } else if (faults_.first_byte) {
    reply.head.push_back(*faults_.first_byte);
  } else if (faults_.reading_reply && frame.command.size() >= 2 && frame.command[0] == 0x1B &&
             frame.command[1] == 0x08) {
    reply.head.push_back(*faults_.reading_reply);
  } else {
    const Outcome outcome = execute(frame.command);
    reply.head.push_back(kAck);
    // Fault bits are added to the real ones, never taken away: 0x04 with a fault of 0x01 goes out
    // as 0x05.
    if (faults_.status_bytes >= 1) reply.head.push_back(static_cast<std::uint8_t>(outcome.status1 | faults_.status1));
    if (faults_.status_bytes >= 2) reply.head.push_back(static_cast<std::uint8_t>(outcome.status2 | faults_.status2));
    if (outcome.stream) {
      const std::string digits(frame.command.begin() + 2, frame.command.begin() + 14);
      reply.stream.emplace(memory_, digits, reading_size_);
      reply.end_byte = !faults_.truncate;
      reply.stall_after = faults_.stall_after;
      reply.stall_for = faults_.stall_for;
    }
  }
  replies_.push_back(std::move(reply));
}

void FiscalPrinter::pc_outputs(bool dtr, bool /*rts*/, Micros now) {
  // A repeated DTR state must not refill the lag, or the output would never come to hold.
  if (dtr == dsr_) return;
  dsr_ = dtr;
  // Bytes already under way when DSR drops still go out; then it holds.
  lag_left_ = faults_.flow_lag;
  if (dtr && !line_up_) {
    line_up_ = true;
    if (!faults_.noise.empty()) {
      Reply noise(now + faults_.noise_delay);
      noise.head = faults_.noise;
      replies_.push_back(std::move(noise));
    }
  }
}

pc::ModemInputs FiscalPrinter::pc_inputs(Micros /*now*/) const {
  return {.cts = !faults_.cts_off, .dsr = !faults_.dsr_off, .ri = false, .dcd = !faults_.dcd_off};
}

bool FiscalPrinter::held() const {
  // With a flow_lag of 3, three more bytes go out after DSR drops; each takes one off lag_left_,
  // and at 0 the printer holds.
  return !dsr_ && lag_left_ <= 0 && !faults_.ignore_flow_control;
}

Micros FiscalPrinter::next_ready(Micros now) const {
  if (held()) return pc::kNever;
  // A flood fills every moment the answers leave free.
  if (faults_.flood && line_up_ && (replies_.empty() || replies_.front().start > now)) return now;
  if (replies_.empty()) return pc::kNever;
  // The latest of the three counts: a reply due at 100 with a stall until 400, asked about at 250,
  // is ready at 400.
  return std::max({replies_.front().start, resume_at_, now});
}

std::optional<std::uint8_t> FiscalPrinter::next_byte(Micros now) {
  // Asked too early, it gives nothing and changes nothing.
  if (next_ready(now) > now) return std::nullopt;
  if (replies_.empty() || replies_.front().start > now) {
    // Only the flood can be due: a scale's weight, over and over.
    static constexpr char kFlood[] = "  0.000kg\r\n";
    // The array's closing zero is left out, so the text repeats every 11 bytes.
    const auto byte = static_cast<std::uint8_t>(kFlood[flooded_++ % (sizeof kFlood - 1)]);
    ++sent_;
    if (!dsr_ && lag_left_ > 0) --lag_left_;
    return byte;
  }
  Reply& reply = replies_.front();
  std::uint8_t byte;
  if (reply.head_sent < reply.head.size()) {
    byte = reply.head[reply.head_sent++];
  } else if (reply.stream && !reply.stream->done()) {
    byte = reply.stream->next();
    // Counts stream bytes only, not the head. The byte that reaches the mark still goes out; the
    // one after it waits.
    if (reply.stall_after && reply.stream->position() == *reply.stall_after) resume_at_ = now + reply.stall_for;
  } else {
    byte = kEtx;
    reply.end_byte = false;
  }
  // The byte is already copied out, as `reply` refers to nothing once its entry is popped.
  if (reply.empty()) replies_.pop_front();
  ++sent_;
  if (!dsr_ && lag_left_ > 0) --lag_left_;
  return byte;
}

}  // namespace printer
