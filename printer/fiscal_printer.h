// The fiscal printer at the far end of the line: a device model that parses
// command frames, answers the status request and the fiscal memory reading
// from a small fiscal memory, obeys flow control on its DSR input, and can be
// told to misbehave. Documented in docs/printer.md.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fiscal_memory.h"
#include "frame.h"
#include "platform/machine/device.h"
#include "platform/machine/time.h"

namespace printer {

using pc::Micros;

// How the printer misbehaves, if at all. The defaults are a healthy printer.
struct Faults {
  bool silent = false;                         // answers nothing at all
  bool nak = false;                            // answers every frame with NAK
  std::optional<std::uint8_t> first_byte;      // this byte instead of ACK
  std::optional<std::uint8_t> reading_reply;   // this byte instead of ACK, to the reading command alone
  int status_bytes = 2;                        // status bytes after ACK: 0, 1 or 2
  Micros reply_delay = 5'000;                  // from a frame's last byte to the reply
  std::uint8_t status1 = 0x00, status2 = 0x00; // the status bytes sent
  std::vector<std::uint8_t> noise;             // sent unasked once the line is up
  bool ignore_flow_control = false;            // goes on sending with DSR off
  bool truncate = false;                       // the reading stops before its 0x03
  int flow_lag = 2;                            // bytes still sent after DSR drops
  bool dcd_off = false;                        // DCD low (CTS and DSR stay on)

  // The status bytes above are ORed into what the command itself reports;
  // they change the report, never what the printer does.
  bool cts_off = false, dsr_off = false;       // CTS or DSR low towards the PC
  Micros noise_delay = 0;                      // from the first rise of DTR to the noise
  std::optional<std::uint64_t> stall_after;    // the reading pauses after this many data bytes
  Micros stall_for = 2'000'000;                // and for this long
  bool flood = false;                          // once the line is up, sends unasked without end
  // Not a fault: the printer drops a frame whose bytes come further apart.
  Micros frame_gap = 1'000'000;
};

class FiscalPrinter : public pc::Device {
 public:
  explicit FiscalPrinter(FiscalMemory memory = FiscalMemory::sample(), Faults faults = {});
  // Every reading answers with a stream of exactly this many data bytes.
  void set_reading_size(std::optional<std::uint64_t> size) { reading_size_ = size; }
  // Faults may change between commands: a reply already queued keeps what it
  // was going to send; flow control follows the new faults at once.
  void set_faults(Faults faults) { faults_ = std::move(faults); }
  const Faults& faults() const { return faults_; }
  const FiscalMemory& memory() const { return memory_; }

  void receive(std::uint8_t byte, Micros now) override;
  void pc_outputs(bool dtr, bool rts, Micros now) override;
  pc::ModemInputs pc_inputs(Micros now) const override;
  std::optional<std::uint8_t> next_byte(Micros now) override;
  Micros next_ready(Micros now) const override;

  // What the printer has received as whole frames, and every byte it sent.
  const std::vector<std::vector<std::uint8_t>>& frames() const { return frames_; }
  std::uint64_t bytes_sent() const { return sent_; }
  // Whether the printer is held off by its DSR input right now.
  bool held() const;

 private:
  // One answer on its way out: the leading bytes (reply byte and status, or
  // noise), then a reading's data stream, then the end byte.
  struct Reply {
    explicit Reply(Micros at) : start(at) {}
    Micros start;
    std::vector<std::uint8_t> head;
    std::size_t head_sent = 0;
    std::optional<ReadingStream> stream;
    bool end_byte = false;
    std::optional<std::uint64_t> stall_after;
    Micros stall_for = 0;
    bool empty() const { return head_sent == head.size() && (!stream || stream->done()) && !end_byte; }
  };
  struct Outcome {
    std::uint8_t status1 = 0, status2 = 0;
    bool stream = false;
  };

  void answer(const Frame& frame, Micros end);
  Outcome execute(const std::vector<std::uint8_t>& command) const;

  FiscalMemory memory_;
  Faults faults_;
  std::optional<std::uint64_t> reading_size_;
  std::vector<std::vector<std::uint8_t>> frames_;
  std::uint64_t sent_ = 0;

  FrameParser parser_;
  std::deque<Reply> replies_;
  Micros resume_at_ = 0;      // the end of a stall
  bool dsr_ = false;          // the PC's DTR pin
  bool line_up_ = false;      // DTR has risen at least once
  int lag_left_ = 0;          // bytes still allowed with DSR off
  std::uint64_t flooded_ = 0; // flood bytes sent
};

}  // namespace printer
