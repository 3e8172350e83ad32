#include "platform/host/host_line.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace host {

namespace {

using pc::Micros;
using E = ReadSchedule::Event;

// What a device without modem lines shows: the far end always ready.
constexpr pc::ModemInputs kFakedInputs{.cts = true, .dsr = true, .ri = false, .dcd = true};

}  // namespace

HostLine::HostLine(std::unique_ptr<Port> port, const pc::LineSettings& settings, LineChoices choices,
                   Opening opening)
    : port_(std::move(port)), choices_(choices), settings_(settings) {
  if (opening == Opening::kWhenTurnedOn) {
    on_demand_ = true;
    off_ = true;
    open_ = false;
    retry_at_ = pc::kNever;
    return;
  }
  modem_lines_ = port_->modem_lines();
  if (!drive_outputs(true)) go_dead(0);
}

HostLine::~HostLine() {
  if (open_) port_->close();
}

void HostLine::configure(const pc::LineSettings& settings, Micros now) {
  settings_ = settings;
  look_again(now);
  // Settings the device does not take (a USB adapter without 5 data bits,
  // say) leave it as it was: the UART has no way to say so, and the far end
  // shows it as garbled bytes, as it would on a PC.
  if (open_ && port_->apply(settings) == Outcome::kGone) go_dead(now);
}

void HostLine::set_outputs(bool dtr, bool rts, Micros now) {
  const bool changed = dtr != dtr_ || rts != rts_;
  dtr_ = dtr;
  rts_ = rts;
  if (off_ && dtr_) turn_on(now);
  look_again(now);
  if (changed && open_ && !drive_outputs(false)) go_dead(now);
  give_back_if_unused();
}

void HostLine::set_out2(bool on, Micros) {
  out2_ = on;
  give_back_if_unused();
}

// The program raised DTR on a port it had not turned on: its device is
// opened now, with the UART's settings and pins.
void HostLine::turn_on(Micros now) {
  off_ = false;
  std::string ignored;
  if (!port_->open(settings_, ignored)) {
    if (port_->follows_listing()) retry_at_ = now + kRetryInterval;
    else absent_ = true;
    return;
  }
  open_ = true;
  modem_lines_ = port_->modem_lines();
  modem_read_ = false;
  driven_dtr_ = driven_rts_ = false;
  if (!drive_outputs(true)) go_dead(now);
}

// DTR and OUT2 both down: the program has done with the port. What was read
// and not handed over goes with the device, as a closed device's input does.
void HostLine::give_back_if_unused() {
  if (!on_demand_ || off_ || absent_ || dtr_ || out2_) return;
  if (open_) port_->close();
  open_ = false;
  off_ = true;
  head_ = count_ = 0;
  came_ = Came::kAtOnce;
  losses_waiting_ = losses_due_ = 0;
  refused_ = false;
  modem_read_ = false;
  retry_at_ = pc::kNever;
}

bool HostLine::transmit(std::uint8_t byte, Micros now) {
  look_again(now);
  // The UART offers a refused byte again until the line takes it: until
  // then the wait watches for room on the device.
  Outcome wrote = open_ ? port_->write(byte) : Outcome::kGone;
  if (wrote == Outcome::kGone) go_dead(now);
  refused_ = wrote != Outcome::kDone;
  return !refused_;
}

pc::ModemInputs HostLine::inputs(Micros now) {
  look_again(now);
  if (!open_) return {};
  if (!modem_lines_) return kFakedInputs;
  if (!modem_read_ || now - modem_read_at_ >= kModemPollInterval) {
    pc::ModemInputs seen;
    switch (port_->modem_inputs(seen)) {
      case Outcome::kDone:
        modem_ = seen;
        modem_read_ = true;
        modem_read_at_ = now;
        break;
      case Outcome::kNotSupported:
        modem_lines_ = false;
        return kFakedInputs;
      case Outcome::kGone:
        go_dead(now);
        return {};
      default:
        break;  // a look that failed: what was seen last stands
    }
  }
  return modem_;
}

int HostLine::receive(std::uint8_t* into, int room, Micros now) {
  look_again(now);
  if (count_ == 0 && room > 0 && may_read()) {
    schedule_.on(E::kReceive, now);
    if (schedule_.worth_reading(now, look_interval())) refill(now);
  }
  if (!dtr_) {
    schedule_.on(E::kHeldOff);
    return 0;  // held off: what was read waits here
  }
  int n = std::min(room, count_);
  // Bytes the machine's clock has not yet reached wait here.
  if (came_ != Came::kAtOnce || came_after_ > now) {
    int due = 0;
    while (due < n && came_at(head_ + due) <= now) ++due;
    n = due;
  }
  if (n > 0) {
    std::memcpy(into, buffer_.data() + head_, static_cast<std::size_t>(n));
    head_ += n;
    count_ -= n;
    if (count_ == 0) head_ = 0;
  }
  if (count_ == 0) {
    losses_due_ += losses_waiting_;
    losses_waiting_ = 0;
  }
  // The UART fills its FIFO only from here, and asks whenever it has room:
  // filling all the room it gave means the FIFO is full until the program
  // reads it, and then the UART asks again.
  schedule_.on(n >= room ? E::kFilledFifo : E::kHandedSome);
  return n;
}

int HostLine::take_losses() { return std::exchange(losses_due_, 0); }

Micros HostLine::next_event(Micros now) {
  settle(now);
  if (count_ > 0) return dtr_ ? std::max(now, came_at(head_)) : pc::kNever;
  if (!open_) return std::max(retry_at_, now);
  if (!may_read()) return pc::kNever;
  return std::max(schedule_.next_look(look_interval()), now);
}

Micros HostLine::wake_event(Micros now) {
  settle(now);
  if (wants_bytes()) return pc::kNever;
  return next_event(now);
}

HostLine::WaitRequest HostLine::wait_request(bool behind) {
  // Bytes that a wait found and nothing has read yet (a child program runs,
  // and the machine looks at the line only when its look is due) are no
  // reason to wake again; nor are bytes the FIFO cannot take: the wait would
  // report them at once, for ever, and nothing would read them.
  const bool watch = wants_bytes();
  wait_behind_ = behind;
  stamp_next_ = open_ && behind && watch;
  by_device_ = false;
  // Behind, while bytes flow at the line's pace: a look of the line's own,
  // kLookChars after the last read. Watching the device instead would wake
  // the host (in its kernel at least) for every byte. Faster than that (a
  // pseudo-terminal fed without pacing) looks on a timer would only hold
  // the stream back: the device is watched.
  if (stamp_next_ && flowing_ && !faster_) {
    schedule_.on(E::kWaitIgnores);
    return {.room = refused_, .look_at = read_before_ + kLookChars * settings_.char_time()};
  }
  schedule_.on(watch ? E::kWaitWatches : E::kWaitIgnores);
  if (!open_) return {};
  // A wait shorter than the look interval can do without the device. A
  // byte the UART holds for sending is watched for in every wait.
  return {.bytes = watch, .room = refused_,
          .quiet = (refused_ || schedule_.streaming()) ? 0 : look_interval()};
}

void HostLine::wait_saw(bool ready) {
  by_device_ = ready;
  schedule_.on(ready ? E::kSawBytes : E::kSawNothing);
}

void HostLine::wait_ended(Micros at) {
  woke_at_ = at;
  // After a wait that left the machine behind, nothing read came before
  // its end, but what the read right after it finds.
  came_after_ = wait_behind_ ? at : 0;
  wait_behind_ = false;
}

// When byte j of the buffer came (see came_).
Micros HostLine::came_at(int j) const {
  const Micros ct = settings_.char_time();
  switch (came_) {
    case Came::kEndingAtWake: {
      const Micros back = static_cast<Micros>(chunk_n_ - 1 - j) * ct;
      return back >= chunk_to_ - chunk_from_ ? chunk_from_ : chunk_to_ - back;
    }
    case Came::kAtThePace:
      return std::min(chunk_to_, chunk_from_ + static_cast<Micros>(j) * ct);
    case Came::kAtOnce:
      break;
  }
  return came_after_;
}

void HostLine::stamp(int n, Micros now) {
  // More than the line's pace brings between two reads, and two more.
  const Micros read_at = stamp_next_ ? woke_at_ : std::max(now, came_after_);
  if (n > 0) {
    const Micros ct = settings_.char_time();
    faster_ = static_cast<Micros>(n) > (read_at > read_before_ ? read_at - read_before_ : 0) / ct + 2;
  }
  if (!stamp_next_) {
    came_ = Came::kAtOnce;
    read_before_ = read_at;
    if (n > 0) {
      last_came_ = read_before_;
      flowing_ = true;
    }
    return;
  }
  stamp_next_ = false;
  flowing_ = n > 0;
  if (n > 0) {
    chunk_n_ = n;
    chunk_to_ = woke_at_;
    if (by_device_) {
      came_ = Came::kEndingAtWake;
      chunk_from_ = std::min(read_before_, woke_at_);
    } else {
      came_ = Came::kAtThePace;
      chunk_from_ = std::min(woke_at_, std::max(read_before_, last_came_ + settings_.char_time()));
    }
    last_came_ = came_at(n - 1);
  }
  read_before_ = woke_at_;
}

void HostLine::wait_left_out() { schedule_.on(E::kLeftOut); }

Micros HostLine::look_interval() const {
  return std::max(kMinLookInterval, choices_.look_chars * settings_.char_time());
}

// Writes under way end: a port that writes in the background learns there
// that its device has gone.
void HostLine::settle(Micros now) {
  if (open_ && port_->progress() == Outcome::kGone) go_dead(now);
}

void HostLine::refill(Micros now) {
  const Read got = port_->read(buffer_.data(), kReadChunk);
  // A read right after a wait that left the machine behind is, on the
  // host's clock, at that wait's end: the next look is due a look interval
  // after it, not while the machine runs its loop through.
  schedule_.on(E::kRead, stamp_next_ ? woke_at_ : now, got.n);
  head_ = 0;
  count_ = got.n;
  stamp(got.n, now);
  if (got.lost) note_loss();
  if (got.gone) go_dead(now);
}

void HostLine::note_loss() {
  // After every byte read so far: the driver says that it lost bytes, not
  // where among those it gives.
  ++losses_waiting_;
  if (count_ == 0) {
    losses_due_ += losses_waiting_;
    losses_waiting_ = 0;
  }
}

// Puts the UART's DTR and RTS on the device, one pin at a time, each only
// when it changed (or `all`). Gives false when the device has gone.
bool HostLine::drive_outputs(bool all) {
  auto drive = [this](Pin pin, bool on) {
    switch (port_->drive(pin, on)) {
      case Outcome::kGone: return false;
      case Outcome::kNotSupported: modem_lines_ = false; return true;
      default: return true;
    }
  };
  if (modem_lines_ && (all || dtr_ != driven_dtr_)) {
    if (!drive(Pin::kDtr, dtr_)) return false;
    driven_dtr_ = dtr_;
  }
  if (modem_lines_ && (all || rts_ != driven_rts_)) {
    if (!drive(Pin::kRts, rts_)) return false;
    driven_rts_ = rts_;
  }
  return true;
}

void HostLine::go_dead(Micros now) {
  if (!open_) return;
  // What the port has read and not given yet is kept, behind what the line
  // holds, for the UART to take as it would have.
  if (head_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + head_, static_cast<std::size_t>(count_));
    head_ = 0;
  }
  if (count_ < kReadChunk) {
    const Read last = port_->read(buffer_.data() + count_, kReadChunk - count_);
    count_ += last.n;
    if (last.lost) note_loss();
  }
  came_ = Came::kAtOnce;
  port_->drop();
  open_ = false;
  modem_read_ = false;
  retry_at_ = choices_.reopen == LineChoices::Reopen::kUnderItsName ? now + kRetryInterval : pc::kNever;
}

// A dead line looks for its device again once the retry time has come, or
// the list its port follows has changed.
void HostLine::look_again(Micros now) {
  if (open_ || off_ || absent_) return;
  if (now < retry_at_ && !port_->listing_changed()) return;
  std::string ignored;
  if (!port_->open(settings_, ignored)) {
    retry_at_ = now + kRetryInterval;
    return;
  }
  open_ = true;
  modem_lines_ = port_->modem_lines();
  if (!drive_outputs(true)) go_dead(now);
}

}  // namespace host
