// An 8250/16550 UART: RBR/THR, IER, IIR/FCR, LCR with the divisor latch,
// MCR, LSR, MSR and SCR, a 16-byte receive FIFO with its trigger level and
// character time-out of four character times, and overrun on a line that
// is a wire (Line::loses_when_full) or that says it lost bytes
// (Line::take_losses). Its interrupt output reaches
// the IRQ line only while OUT2 (MCR bit 3) is set, and then it drives the
// line whether it asks or not. It sees a Line, never a
// host device; every timer runs on the machine's clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/machine/line.h"
#include "platform/machine/time.h"

namespace pc {

class Uart {
 public:
  // Register offsets from the base address.
  enum : unsigned { RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2,
                    LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };
  enum : std::uint8_t {
    MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08, MCR_LOOP = 0x10,
    LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40,
    MSR_DCTS = 0x01, MSR_DDSR = 0x02, MSR_TERI = 0x04, MSR_DDCD = 0x08,
    MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80,
    LCR_DLAB = 0x80,
    IER_RX = 0x01, IER_THRE = 0x02, IER_LINE = 0x04, IER_MODEM = 0x08,
  };
  static constexpr int kFifoSize = 16;  // a power of two

  // A UART with nothing attached until attach() is called.
  Uart();
  void attach(Line* line, Micros now);
  Line* line() const { return line_; }

  // Register access. The UART must have been brought up to `now` with
  // service() first (the machine does that).
  std::uint8_t read(unsigned offset, Micros now);
  void write(unsigned offset, std::uint8_t value, Micros now);
  // Whether an access since the last ask may have changed when the UART
  // next has something to do (a read that freed FIFO room, a write that
  // changed a setting or gave the transmitter a byte): the machine then
  // asks next_event() again. The accesses a handler makes on every byte
  // that change nothing (LSR, IIR, a modem control or interrupt enable
  // register rewritten with what it holds) leave it clear. Asking clears it.
  bool take_schedule_stale() {
    const bool stale = schedule_stale_;
    schedule_stale_ = false;
    return stale;
  }

  // Brings the UART up to `now`: received bytes into the FIFO as far as it
  // has room, the transmitter, the modem inputs, the character time-out.
  void service(Micros now);
  // What the UART puts on its IRQ line. OUT2 switches its driver onto the
  // bus; then it drives the line high while an interrupt is pending and low
  // while none is, so an idle UART with OUT2 on holds down a line it shares
  // with another (ISA IRQ lines are driven, not wired together).
  // Bit 0: it drives the line; bit 1: it holds it low. Over the UARTs on
  // one line the values OR together, and the line is high when only bit 0
  // is set.
  enum class IrqOut : std::uint8_t { off = 0, high = 1, low = 3 };
  IrqOut irq_out() const { return irq_out_; }
  bool irq_line() const { return irq_out_ == IrqOut::high; }
  // The next moment the UART or its line has something to do, or kNever.
  Micros next_event(Micros now);
  // The same, for a machine about to wait: what it must wake for.
  Micros next_wake(Micros now);
  bool tx_pending() const { return thr_full_; }
  // While the processor runs an interrupt handler, the handler takes what
  // the FIFO holds and nothing more arrives from the line: a handler takes
  // no time next to a character. A host line that has a whole buffer ready
  // would otherwise feed one handler run without end.
  void hold_receive(bool held) { rx_held_ = held; }

  // For tests and the machine's own checks.
  std::uint8_t mcr() const { return mcr_; }
  std::uint8_t ier() const { return ier_; }
  std::uint8_t lcr() const { return lcr_; }
  std::optional<std::uint8_t> last_fcr() const { return last_fcr_; }
  int fifo_level() const { return rx_count_; }
  int trigger_level() const { return trigger_; }
  bool fifo_enabled() const { return fifo_enabled_; }
  LineSettings settings() const { return settings_; }
  std::uint64_t interrupts_raised() const { return raises_; }
  // Bytes lost on the way in: each that found the FIFO full on a wire, and
  // one for each loss a host line reported (Line::take_losses).
  std::uint64_t overruns() const { return overruns_; }

 private:
  void update_irq();
  Micros next(Micros now, bool waking);
  void fill_fifo(Micros now);
  void try_transmit(Micros now);
  int fifo_room() const { return (fifo_enabled_ ? kFifoSize : 1) - rx_count_; }
  void update_settings(Micros now);
  void poll_modem(Micros now);
  std::uint8_t iir() const;

  Line* line_ = nullptr;
  // The receive FIFO: a ring of 16, one byte deep while the FIFO is off.
  std::array<std::uint8_t, kFifoSize> rx_{};
  int rx_head_ = 0, rx_count_ = 0;
  // The transmitter holding register. The line takes a byte when its wire is
  // free (the shift register starting it), so the line's pace shows here.
  std::uint8_t thr_ = 0;
  bool thr_full_ = false;
  std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0;
  std::uint8_t lsr_errors_ = 0;   // OE, latched until LSR is read
  std::uint8_t msr_deltas_ = 0;   // change bits, latched until MSR is read
  ModemInputs inputs_{};
  std::uint16_t divisor_ = 12;    // 9600 baud
  LineSettings settings_{};
  bool fifo_enabled_ = false;
  int trigger_ = 1;
  std::optional<std::uint8_t> last_fcr_;
  Micros last_rx_activity_ = 0;   // last byte into or out of the FIFO
  bool timeout_pending_ = false;
  bool thre_pending_ = false;     // THR-empty interrupt, cleared by IIR read or THR write
  IrqOut irq_out_ = IrqOut::off;
  bool rx_held_ = false;
  bool wire_ = false;             // the line loses what finds the FIFO full
  std::uint64_t overruns_ = 0;
  bool schedule_stale_ = true;    // see take_schedule_stale()
  std::uint64_t raises_ = 0;
};

// The register reads and the interrupt output are on the path of every
// received byte (the handler reads LSR and RBR for each): they are inline.

inline std::uint8_t Uart::iir() const {
  const std::uint8_t fifo_bits = fifo_enabled_ ? 0xC0 : 0x00;
  // Causes in priority order: line status, received data (or its time-out),
  // transmitter empty, modem status.
  if ((ier_ & IER_LINE) && lsr_errors_) return fifo_bits | 0x06;
  if (ier_ & IER_RX) {
    if (rx_count_ >= trigger_ || (!fifo_enabled_ && rx_count_ > 0)) return fifo_bits | 0x04;
    if (timeout_pending_) return fifo_bits | 0x0C;
  }
  if ((ier_ & IER_THRE) && thre_pending_) return fifo_bits | 0x02;
  if ((ier_ & IER_MODEM) && msr_deltas_) return fifo_bits | 0x00;
  return fifo_bits | 0x01;
}

inline void Uart::update_irq() {
  const bool cause = (iir() & 0x01) == 0;
  const IrqOut out = !(mcr_ & MCR_OUT2) ? IrqOut::off : cause ? IrqOut::high : IrqOut::low;
  if (out == IrqOut::high && irq_out_ != IrqOut::high) ++raises_;
  irq_out_ = out;
}

inline std::uint8_t Uart::read(unsigned offset, Micros now) {
  // Only a read that takes something away (a received byte, latched error
  // or change bits, a transmitter-empty interrupt) can change the interrupt
  // output; the others only look. The two a handler reads for every byte
  // come first, as tests the processor predicts better than a table jump.
  const unsigned reg = offset & 7;
  if (reg == LSR) {
    std::uint8_t v = lsr_errors_;
    if (rx_count_ > 0) v |= LSR_DR;
    if (!thr_full_) v |= LSR_THRE | LSR_TEMT;
    if (lsr_errors_) {
      lsr_errors_ = 0;
      update_irq();
    }
    return v;
  }
  if (reg == RBR) {
    if (lcr_ & LCR_DLAB) return static_cast<std::uint8_t>(divisor_ & 0xFF);
    if (rx_count_ == 0) return 0;
    const std::uint8_t v = rx_[rx_head_];
    rx_head_ = (rx_head_ + 1) & (kFifoSize - 1);
    --rx_count_;
    last_rx_activity_ = now;
    timeout_pending_ = false;
    schedule_stale_ = true;
    if (!rx_held_) fill_fifo(now);
    update_irq();
    return v;
  }
  switch (reg) {
    case IER: return (lcr_ & LCR_DLAB) ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case IIR: {
      const std::uint8_t v = iir();
      // Reading IIR acknowledges a transmitter-empty interrupt.
      if ((v & 0x0F) == 0x02) {
        thre_pending_ = false;
        update_irq();
      }
      return v;
    }
    case LCR: return lcr_;
    case MCR: return mcr_;
    case MSR: {
      std::uint8_t v = msr_deltas_;
      if (inputs_.cts) v |= MSR_CTS;
      if (inputs_.dsr) v |= MSR_DSR;
      if (inputs_.ri) v |= MSR_RI;
      if (inputs_.dcd) v |= MSR_DCD;
      if (msr_deltas_) {
        msr_deltas_ = 0;
        update_irq();
      }
      return v;
    }
    default: return scr_;  // SCR
  }
}

}  // namespace pc
