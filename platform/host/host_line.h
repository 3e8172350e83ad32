// A COM line on a host's serial device, whatever the OS: the policy of the
// line, written once, over the OS's primitives (port.h).
//
// - Reads in chunks of up to 4 KiB. What the line has read and not yet
//   handed to the UART counts as still on the device's side: while the
//   UART's DTR is down it hands over nothing and reads nothing more, so the
//   program's flow control holds (on a device without modem lines, a
//   pseudo-terminal, not reading is what pushes the far end back). Bytes
//   read go over as the FIFO has room, in order, none dropped.
// - A device without modem lines (the port answers kNotSupported, or says
//   so at open) shows DCD, DSR and CTS on. The modem inputs are read at most
//   every kModemPollInterval; the UART's DTR and RTS are driven one pin at a
//   time, each only when it changes.
// - A device that vanishes makes a dead line: no bytes, every input off,
//   every byte refused. What it had read is kept and handed over all the
//   same. Where the OS half says its name stays its own (Reopen), the line
//   opens it again every kRetryInterval and puts the UART's settings and
//   pins back on it; otherwise it stays dead.
// - Bytes the driver says it lost (an overrun, its buffer full, a framing
//   error) reach the UART as an overrun once every byte read before them
//   has gone over (take_losses), so the program counts them as it counts its
//   own.
// - A line made to open its device when the program turns it on
//   (Opening::kWhenTurnedOn: a port the operator did not name) opens it the
//   first time the UART's DTR goes up, and gives it back (its own settings
//   restored, closed) once the program has both DTR and OUT2 down; the next
//   DTR opens it again. Until then it shows no bytes and every input off. A
//   device that does not open is an absent port for good: a line with
//   nothing on it, never looked for again; unless the port follows the OS's
//   list of ports (Port::follows_listing): then it is a dead line, looked
//   for again every kRetryInterval, and at the program's next call on it
//   once the list has changed (a detection tried again, the port chosen in
//   the menu), under the name the list gives then.
//
// The line reads its device on a schedule (read_schedule.h): a read is a
// system call and most find nothing. The edge's wait learns from the line
// what it waits for (wait_request), watches the device through the port's
// sources (watch), and tells the line what it saw (wait_saw) or that it went
// without it (wait_left_out).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/host/port.h"
#include "platform/host/read_schedule.h"
#include "platform/machine/line.h"

namespace host {

struct LineChoices {
  // Whether a vanished device is looked for again under its name. Only a
  // name that stays the device's own may be: a Linux pseudo-terminal's
  // number goes to the next one made, which may be anyone's; a Windows COM
  // name is the port's wherever it is plugged in.
  enum class Reopen { kUnderItsName, kNever };
  Reopen reopen = Reopen::kUnderItsName;
  // How many character times the line lets pass between its looks
  // while the program waits only briefly (HostLine::look_interval). Two
  // where a look is a system call (Linux); three where a look is the
  // driver's count and a read through the I/O manager, under wine some
  // five round trips to its server (Windows). Both well inside the UART's
  // FIFO time-out of four.
  pc::Micros look_chars = 2;
};

// When a line's device is opened.
enum class Opening {
  kAtOnce,        // it was opened before the line was made (a port named)
  kWhenTurnedOn,  // at the program's first DTR (a default port)
};

class HostLine : public pc::Line {
 public:
  // How much the line reads in one go. The receive handler drops DTR at the
  // end of a run that took its ring's fill above 39950 of 40000, with at
  // least 34 slots free; after that only what the UART's FIFO already holds
  // (16 at most) reaches the ring, and what the line holds waits here.
  static constexpr int kReadChunk = 4096;
  // A vanished device is looked for again this often, never more.
  static constexpr pc::Micros kRetryInterval = 500'000;
  // The modem inputs are read from the device at most this often; the
  // program polls the modem status register far more often than the lines
  // can change.
  static constexpr pc::Micros kModemPollInterval = 1'000;
  // While the program runs without waiting, or waits only briefly, a
  // scheduled line looks at its device again this long after the last look:
  // the choice's character times (about 2 or 3 ms at 9600 baud), never less
  // than kMinLookInterval. In between, bytes wait in the driver and reach the
  // FIFO a few characters late at most, as on a longer wire; the UART shows
  // a lone byte only after its FIFO time-out of four characters anyway, and
  // looks well inside that time-out keep a steady stream filling the FIFO to
  // its trigger level as the wire would. Waking for each byte of a slow
  // stream instead would cost a wake-up a byte on top of the program's own
  // (its delay(1) loop), and a read after each. A read that found more than
  // a FIFO's worth means the far end sends faster than looks on a timer
  // follow: then even brief waits watch the device (ReadSchedule::Pace).
  static constexpr pc::Micros kMinLookInterval = 1'000;
  // While bytes flow and the machine may fall behind, the line looks at its
  // device once this many have come at the line's pace since its last
  // read: two FIFO's worth at the trigger level the program gives its FIFO
  // (14). Its bytes reach the UART when they came all the same; a look per
  // FIFO's worth costs twice the wake-ups, and a wake-up is most of what a
  // capture costs.
  static constexpr int kLookChars = 28;

  // A line on a port already opened with `settings` (kAtOnce), or one that
  // opens it when the program turns it on (kWhenTurnedOn); the UART's DTR
  // and RTS are off until the program sets them. Gives the port back when
  // it goes.
  HostLine(std::unique_ptr<Port> port, const pc::LineSettings& settings, LineChoices choices,
           Opening opening = Opening::kAtOnce);
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  void configure(const pc::LineSettings& settings, pc::Micros now) override;
  void set_outputs(bool dtr, bool rts, pc::Micros now) override;
  void set_out2(bool on, pc::Micros now) override;
  bool transmit(std::uint8_t byte, pc::Micros now) override;
  pc::ModemInputs inputs(pc::Micros now) override;
  int receive(std::uint8_t* into, int room, pc::Micros now) override;
  int take_losses() override;
  pc::Micros next_event(pc::Micros now) override;
  // While the machine waits, the edge's wait wakes it when bytes come (or
  // the wait is brief and the line is looked at when it ends): looks on a
  // timer are for when the program runs without waiting.
  pc::Micros wake_event(pc::Micros now) override;
  // The line changes by itself only at its looks (next_event).
  bool scheduled() const override { return true; }

  // What the coming wait should watch the device for: bytes, room for the
  // byte the UART holds, and how brief a wait may leave it out.
  struct WaitRequest {
    bool bytes = false;
    bool room = false;
    pc::Micros quiet = 0;  // 0: watched in every wait
    // The wait ends by then at the latest (on the host's clock): the line
    // looks at its device itself.
    pc::Micros look_at = pc::kNever;
    bool operator==(const WaitRequest&) const = default;
  };
  // Asked as every wait starts. A wait that may leave the machine behind
  // (pc::Edge::wait_behind) watches the device for the first byte after a
  // silence (when it came is what the program measures); while bytes flow
  // it leaves the device out and ends when a FIFO's worth will have come at
  // the line's pace (look_at), and the line looks then. What a read after
  // such a wait finds is held until the machine's clock reaches when it
  // came.
  WaitRequest wait_request(bool behind = false);
  // The device's sources for that wait, for bytes and for room as the wait
  // watches them (Port::watch); gives the slot that tells of bytes.
  int watch(WaitSet& set, bool bytes, bool room) { return open_ ? port_->watch(set, bytes, room) : -1; }
  // After it: whether the bytes it watched for came (Port::came).
  bool came(const WaitSet& set, int slot) const { return port_->came(set, slot); }
  // The wait watched the device and it was readable (or hung up), or not.
  void wait_saw(bool ready);
  // The wait went without the device (brief, or cut short by a signal).
  void wait_left_out();
  // The wait is over, at `at` on the host's clock.
  void wait_ended(pc::Micros at);
  // Bytes arriving on the device would be news: the line holds none, may
  // read, and the FIFO can take them.
  bool wants_bytes() const { return count_ == 0 && may_read() && schedule_.wants_bytes(); }
  bool dead() const { return !open_; }
  // The device is not the program's now: not yet opened, given back, or
  // absent.
  bool off() const { return off_ || absent_; }

 private:
  bool may_read() const { return open_ && dtr_; }
  pc::Micros look_interval() const;
  void settle(pc::Micros now);
  void refill(pc::Micros now);
  bool drive_outputs(bool all);
  void go_dead(pc::Micros now);
  void look_again(pc::Micros now);
  void note_loss();
  void turn_on(pc::Micros now);
  void give_back_if_unused();
  void stamp(int n, pc::Micros now);
  pc::Micros came_at(int j) const;

  std::unique_ptr<Port> port_;
  LineChoices choices_;
  bool open_ = true;
  bool on_demand_ = false;  // opened when turned on, given back when off
  bool off_ = false;        // on demand, and not turned on now
  bool absent_ = false;     // on demand, and it did not open
  bool out2_ = false;       // the UART's OUT2
  pc::LineSettings settings_;
  bool dtr_ = false, rts_ = false;  // the UART's pins
  bool driven_dtr_ = false, driven_rts_ = false;
  bool modem_lines_ = true;
  std::array<std::uint8_t, kReadChunk> buffer_{};
  int head_ = 0, count_ = 0;  // read from the device, not yet handed to the UART
  ReadSchedule schedule_{kReadChunk};
  bool refused_ = false;  // the last byte offered; the UART holds it until taken
  pc::ModemInputs modem_{};
  bool modem_read_ = false;
  pc::Micros modem_read_at_ = 0;
  pc::Micros retry_at_ = 0;
  // Losses the driver reported: waiting behind bytes still to hand over,
  // then due for the UART.
  int losses_waiting_ = 0, losses_due_ = 0;

  // When the bytes read came, on the host's clock, which is the machine's
  // when it is in step. What the read right after a wait that may leave
  // the machine behind finds came during that wait, after the read before
  // it (`read_before_`) and by the wait's end. Where the device ended the
  // wait (`by_device_`: the first byte after a silence), the last byte came
  // at the wait's end and those before it one character time apart before
  // it; otherwise (the line's own look, a key) they came at the line's pace
  // after the bytes before them. That is exact for a stream that runs at
  // the line's pace and stops; one that pauses and goes on within a look is
  // seen as if it had not paused. Reads while the machine runs its loop
  // through find what came after that wait's end (`came_after_`). A byte
  // goes to the UART only once the machine's clock has reached when it
  // came.
  enum class Came { kAtOnce, kEndingAtWake, kAtThePace };
  Came came_ = Came::kAtOnce;
  pc::Micros chunk_from_ = 0;  // kAtThePace: when byte 0 came; else the floor
  pc::Micros chunk_to_ = 0;    // the latest any byte of the chunk came
  int chunk_n_ = 0;            // bytes in the chunk (byte j is buffer_[j])
  bool wait_behind_ = false;   // the wait under way may leave the machine behind
  bool stamp_next_ = false;    // it watched the device: the next read follows it
  bool by_device_ = false;
  pc::Micros woke_at_ = 0;
  pc::Micros came_after_ = 0;
  pc::Micros read_before_ = 0;
  pc::Micros last_came_ = 0;   // when the last byte read came
  bool flowing_ = false;       // the last read found bytes
  bool faster_ = false;        // the last read that found bytes found more than the line's pace brings
};

}  // namespace host
