// A COM line, as the UART sees it: what the UART drives (the bytes it sends,
// its DTR and RTS pins, the line settings) and what it sees (received bytes,
// CTS, DSR, RI and DCD). The UART knows nothing of what is at the other end:
// an emulated wire with a device model, a host serial device, or nothing.
#pragma once

#include <cstdint>

#include "time.h"

namespace pc {

struct LineSettings {
  unsigned baud = 9600;
  unsigned data_bits = 8;   // 5 to 8
  char parity = 'N';        // 'N', 'O', 'E', 'M' (mark), 'S' (space)
  unsigned stop_bits = 1;   // 1 or 2

  // Time on the wire of one character: start bit, data, parity, stop bits.
  Micros char_time() const {
    unsigned bits = 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits;
    return (Micros{bits} * 1'000'000 + baud / 2) / baud;
  }
  bool operator==(const LineSettings&) const = default;
};

// What the far end drives towards the PC.
struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  bool operator==(const ModemInputs&) const = default;
};

class Line {
 public:
  virtual ~Line() = default;

  // The UART's line settings changed (divisor latch or LCR written).
  virtual void configure(const LineSettings& settings, Micros now) = 0;
  // The UART's DTR (MCR bit 0) and RTS (MCR bit 1) pins changed.
  virtual void set_outputs(bool dtr, bool rts, Micros now) = 0;
  // The UART's OUT2 (MCR bit 3) changed. It reaches no pin of the line (it
  // switches the UART's interrupt onto its IRQ line), but with DTR it tells
  // whether the program uses the port at all.
  virtual void set_out2(bool, Micros) {}
  // The UART's shift register offers one byte to the wire. A line that cannot
  // take it now (the previous one is still on the wire, the host device is
  // full) returns false, and the UART offers it again later.
  virtual bool transmit(std::uint8_t byte, Micros now) = 0;

  virtual ModemInputs inputs(Micros now) = 0;
  // Moves up to `room` received bytes that have arrived by `now` into `into`
  // and gives their number. What it cannot hand over it keeps, and gives
  // when there is room again (unless it loses_when_full()).
  virtual int receive(std::uint8_t* into, int room, Micros now) = 0;
  // A wire keeps nothing back: the UART takes every byte as it arrives,
  // and one that finds the FIFO full is lost (an overrun, LSR bit 1). A
  // line that holds bytes until there is room (a host device's buffer)
  // says false.
  virtual bool loses_when_full() const { return false; }
  // How many times since the last ask the line lost received bytes before
  // it could hand them over (a host driver's overrun, a framing error). The
  // UART shows it as an overrun of its own: that bytes were lost, not how
  // many.
  virtual int take_losses() { return 0; }

  // The next moment something can change on the line by itself (a byte
  // arriving, the transmitter freeing, a modem input changing), or kNever.
  virtual Micros next_event(Micros now) = 0;
  // The next moment the machine must wake for the line while it waits. A
  // line that its edge watches during the wait (a host device: the edge
  // wakes when it reports something) need not be looked at on a timer
  // meanwhile, and may say so here.
  virtual Micros wake_event(Micros now) { return next_event(now); }
  // A scheduled line changes by itself only at the moments next_event gives
  // (an emulated wire, a host device that keeps its own looks); the machine
  // then leaves it alone in between. Others are looked at on every platform
  // call.
  virtual bool scheduled() const { return false; }
};

}  // namespace pc
