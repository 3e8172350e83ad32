// When a host line reads its device: one state, its transitions in
// ReadSchedule::on.
//
// A read is a system call, and most find nothing: at 9600 baud a byte comes
// a millisecond while the program polls far more often. So the line reads
// only when a read may find something, going by what it last learned of the
// device. That is two things and a time:
//
// What the last wait said (`Heard`), until the receive after it:
//   kNothing   no wait has said anything since the last receive: it reads.
//   kWatching  the wait under way watches the device for bytes; it ends in
//              one of the next three.
//   kReady     the wait saw the device readable (or hung up): the receive
//              reads, and no wait watches the device again until it has,
//              for poll would only say the same at once.
//   kQuiet     the wait watched the device and nothing came: as good as a
//              read at the receive that follows, which reads nothing and
//              counts as the last look.
//   kLeftOut   the wait left the device out (brief: shorter than the look
//              interval) or a signal cut it short: the receive reads only
//              once a look is due.
//   kFifoFull  the UART took all the room it gave: its FIFO stays full
//              until the program reads it and the UART asks again; until
//              then no byte on the device is a reason to read or to wake.
//
// How fast the far end sends (`Pace`), from the reads:
//   kSlow      a read found a FIFO's worth or less (or a watched wait saw
//              nothing come): looks on a timer follow the stream.
//   kStreaming a read found more: even brief waits watch the device, or
//              each would sit out its span with the stream held behind it.
//   kBehind    a read filled the whole buffer: more is likely there, and
//              the next look is due at once.
//
// When the line last looked (`looked_at`): the last read, or the receive
// after a watched wait that saw nothing.
#pragma once

#include "platform/machine/time.h"

namespace host {

class ReadSchedule {
 public:
  enum class Heard { kNothing, kWatching, kReady, kQuiet, kLeftOut, kFifoFull };
  enum class Pace { kSlow, kStreaming, kBehind };
  enum class Event {
    kWaitWatches,  // a wait starts and watches the device for bytes
    kWaitIgnores,  // a wait starts without watching it for bytes
    kSawBytes,     // the wait's poll found the device readable or hung up
    kSawNothing,   // the wait's poll found nothing to read
    kLeftOut,      // the wait went without the device
    kReceive,      // a receive with the line's buffer empty may read, at `now`
    kRead,         // a read of the device gave `n` bytes (n <= 0: none), at `now`
    kHandedSome,   // a receive handed over less than the UART had room for
    kFilledFifo,   // a receive filled all the room the UART gave
    kHeldOff,      // a receive with DTR down handed over nothing
  };
  // A read that found more than this (a FIFO's worth) starts a stream.
  static constexpr long kStreamingRead = 16;

  explicit ReadSchedule(long buffer_size) : buffer_size_(buffer_size) {}

  // The one place the state changes.
  void on(Event event, pc::Micros now = 0, long n = 0) {
    switch (event) {
      case Event::kWaitWatches:
        heard_ = Heard::kWatching;
        break;
      case Event::kWaitIgnores:
        if (heard_ != Heard::kReady && heard_ != Heard::kFifoFull) heard_ = Heard::kNothing;
        break;
      case Event::kSawBytes:
      case Event::kSawNothing:
      case Event::kLeftOut:
        // Only a wait that watched the device has anything to say of it.
        if (heard_ != Heard::kWatching) break;
        heard_ = event == Event::kSawBytes ? Heard::kReady
                 : event == Event::kSawNothing ? Heard::kQuiet
                                               : Heard::kLeftOut;
        break;
      case Event::kReceive:
        // The poll that found nothing was the look; and a stream ends with
        // a wait that watched it and saw nothing come.
        if (heard_ == Heard::kQuiet) {
          looked_at_ = now;
          pace_ = Pace::kSlow;
        }
        break;
      case Event::kRead:
        looked_at_ = now;
        // A large read starts a stream, a small one ends it. A read that
        // comes up empty says nothing of the pace: the program may only
        // have caught up; but nothing is left behind it.
        if (n >= buffer_size_) pace_ = Pace::kBehind;
        else if (n > kStreamingRead) pace_ = Pace::kStreaming;
        else if (n > 0) pace_ = Pace::kSlow;
        else if (pace_ == Pace::kBehind) pace_ = Pace::kStreaming;
        break;
      case Event::kHandedSome:
        heard_ = Heard::kNothing;
        break;
      case Event::kFilledFifo:
        heard_ = Heard::kFifoFull;
        break;
      case Event::kHeldOff:
        if (heard_ != Heard::kFifoFull) heard_ = Heard::kNothing;
        break;
    }
  }

  // Whether a receive (after kReceive at `now`) reads the device.
  bool worth_reading(pc::Micros now, pc::Micros interval) const {
    if (heard_ == Heard::kQuiet) return false;
    if (heard_ == Heard::kLeftOut) return now >= looked_at_ + interval;
    return true;
  }
  // Whether bytes on the device would be news: a wait should watch for
  // them, and the machine need not wake on a timer meanwhile. Not when a
  // wait already saw them, nor while the FIFO cannot take them.
  bool wants_bytes() const { return heard_ != Heard::kReady && heard_ != Heard::kFifoFull; }
  // The next look with the line's buffer empty: kNever while the FIFO is
  // full, 0 (at once) when more is likely waiting.
  pc::Micros next_look(pc::Micros interval) const {
    if (heard_ == Heard::kFifoFull) return pc::kNever;
    return pace_ == Pace::kBehind ? 0 : looked_at_ + interval;
  }
  // The far end sends faster than looks on a timer follow.
  bool streaming() const { return pace_ != Pace::kSlow; }

  Heard heard() const { return heard_; }
  Pace pace() const { return pace_; }

 private:
  long buffer_size_;
  Heard heard_ = Heard::kNothing;
  Pace pace_ = Pace::kSlow;
  pc::Micros looked_at_ = 0;
};

}  // namespace host
