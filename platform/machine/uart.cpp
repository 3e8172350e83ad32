#include "uart.h"

namespace pc {

namespace {

constexpr unsigned kClock = 115200;  // 1.8432 MHz / 16
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};

}  // namespace

Uart::Uart() = default;

void Uart::attach(Line* line, Micros now) {
  line_ = line;
  wire_ = line_ && line_->loses_when_full();
  if (!line_) return;
  line_->configure(settings_, now);
  line_->set_outputs(mcr_ & MCR_DTR, mcr_ & MCR_RTS, now);
  inputs_ = line_->inputs(now);
}

void Uart::fill_fifo(Micros now) {
  if (!line_ || rx_held_) return;
  // A line that holds bytes gives what there is room for. A wire gives
  // every byte that has come, room or not: what finds the FIFO full is
  // lost, and the overrun shows in LSR until it is read.
  const int room = fifo_room();
  const int ask = wire_ ? kFifoSize : room;
  if (ask <= 0) return;
  std::uint8_t in[kFifoSize];
  const int got = line_->receive(in, ask, now);
  if (const int losses = line_->take_losses(); losses > 0) {
    lsr_errors_ |= LSR_OE;
    overruns_ += static_cast<std::uint64_t>(losses);
  }
  if (got <= 0) return;
  const int kept = got < room ? got : room;
  for (int i = 0; i < kept; ++i) rx_[(rx_head_ + rx_count_++) & (kFifoSize - 1)] = in[i];
  if (got > kept) {
    lsr_errors_ |= LSR_OE;
    overruns_ += static_cast<std::uint64_t>(got - kept);
  }
  last_rx_activity_ = now;
  timeout_pending_ = false;
  if (got == kFifoSize && wire_) fill_fifo(now);  // more came than one look takes
}

void Uart::try_transmit(Micros now) {
  if (!thr_full_) return;
  // With nothing attached the byte simply leaves.
  if (line_ && !line_->transmit(thr_, now)) return;
  thr_full_ = false;
  thre_pending_ = true;
}

void Uart::poll_modem(Micros now) {
  ModemInputs in = line_ ? line_->inputs(now) : ModemInputs{};
  if (in == inputs_) return;
  if (in.cts != inputs_.cts) msr_deltas_ |= MSR_DCTS;
  if (in.dsr != inputs_.dsr) msr_deltas_ |= MSR_DDSR;
  if (inputs_.ri && !in.ri) msr_deltas_ |= MSR_TERI;  // trailing edge only
  if (in.dcd != inputs_.dcd) msr_deltas_ |= MSR_DDCD;
  inputs_ = in;
}

void Uart::service(Micros now) {
  fill_fifo(now);
  try_transmit(now);
  poll_modem(now);
  // Character time-out: data below the trigger level and no byte in or out
  // of the FIFO for four character times.
  if (fifo_enabled_ && rx_count_ > 0 && !timeout_pending_ &&
      now >= last_rx_activity_ + 4 * settings_.char_time())
    timeout_pending_ = true;
  update_irq();
}

Micros Uart::next_event(Micros now) { return next(now, false); }

Micros Uart::next_wake(Micros now) { return next(now, true); }

Micros Uart::next(Micros now, bool waking) {
  Micros next = kNever;
  if (line_) {
    Micros l = waking ? line_->wake_event(now) : line_->next_event(now);
    // With the FIFO full, a byte waiting on a line that holds it is not
    // ours to take until the program reads: it is no event, and must not
    // wake us. A wire's byte is taken, or lost, when it comes.
    if (l > now || fifo_room() > 0 || wire_) next = l;
  }
  if (fifo_enabled_ && rx_count_ > 0 && !timeout_pending_) {
    Micros t = last_rx_activity_ + 4 * settings_.char_time();
    if (t < next) next = t;
  }
  return next;
}

void Uart::update_settings(Micros now) {
  LineSettings s;
  s.baud = divisor_ ? kClock / divisor_ : kClock;
  s.data_bits = 5u + (lcr_ & 0x03);
  s.stop_bits = (lcr_ & 0x04) ? 2 : 1;
  if (!(lcr_ & 0x08)) s.parity = 'N';
  else if (lcr_ & 0x20) s.parity = (lcr_ & 0x10) ? 'S' : 'M';
  else s.parity = (lcr_ & 0x10) ? 'E' : 'O';
  if (s == settings_) return;
  settings_ = s;
  if (line_) line_->configure(settings_, now);
}

void Uart::write(unsigned offset, std::uint8_t value, Micros now) {
  // Every write may change the UART's schedule but the ones that leave a
  // register as it was, which a driver makes on every byte it takes.
  bool stale = true;
  switch (offset & 7) {
    case THR:
      if (lcr_ & LCR_DLAB) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
        update_settings(now);
        break;
      }
      thr_ = value;
      thr_full_ = true;
      thre_pending_ = false;
      try_transmit(now);
      break;
    case IER:
      if (lcr_ & LCR_DLAB) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
        update_settings(now);
        break;
      }
      stale = (value & 0x0F) != ier_;
      ier_ = value & 0x0F;
      // Enabling the transmitter interrupt with the holding register empty
      // raises it at once, as on the 16550.
      if ((ier_ & IER_THRE) && !thr_full_) thre_pending_ = true;
      break;
    case FCR:
      last_fcr_ = value;
      fifo_enabled_ = value & 0x01;
      if ((value & 0x02) || !fifo_enabled_) {
        rx_head_ = 0;
        rx_count_ = 0;
        timeout_pending_ = false;
      }
      trigger_ = fifo_enabled_ ? kTriggerLevels[value >> 6] : 1;
      fill_fifo(now);
      break;
    case LCR:
      lcr_ = value;
      update_settings(now);
      break;
    case MCR: {
      std::uint8_t old = mcr_;
      mcr_ = value & 0x1F;
      stale = old != mcr_;
      if (line_ && ((old ^ mcr_) & (MCR_DTR | MCR_RTS)))
        line_->set_outputs(mcr_ & MCR_DTR, mcr_ & MCR_RTS, now);
      if (line_ && ((old ^ mcr_) & MCR_OUT2)) line_->set_out2(mcr_ & MCR_OUT2, now);
      break;
    }
    case SCR:
      scr_ = value;
      stale = false;
      break;
    default:  // LSR and MSR are read-only
      stale = false;
      break;
  }
  schedule_stale_ = schedule_stale_ || stale;
  update_irq();
}

}  // namespace pc
