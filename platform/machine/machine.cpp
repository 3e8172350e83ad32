#include "machine.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace pc {

namespace {

// The IRQ line each COM port's UART is wired to on the PC.
constexpr std::array<int, Machine::kPorts> kIrqOf = {4, 3, 4, 3};

// The BIOS's divisors for the eight rates of the initialisation byte:
// 110, 150, 300, 600, 1200, 2400, 4800 and 9600 baud.
constexpr std::array<std::uint16_t, 8> kBiosDivisor = {1047, 768, 384, 192, 96, 48, 24, 12};

// While the BIOS waits for a modem line it polls the UART; a host line
// cannot wake us when its modem lines change, so we look this often.
constexpr Micros kBiosPoll = 1'000;

// A real clock is read on every this many platform calls (and on every
// wait); the calls in between take a tenth of a microsecond or so each
// (a capture makes about five a byte), so the clock the program sees lags
// by a few tens of microseconds at most. Reading it costs about as much as
// a call: read more often, it would be a sizeable part of a capture.
constexpr unsigned kClockEvery = 256;

// What the vectors hold when the machine starts: one small handler per
// vector, each of its own, so that a vector put back wrongly shows. Like the
// BIOS's default for a hardware interrupt it only ends the interrupt.
volatile unsigned startup_hits[256];

template <int N>
void startup_isr() {
  startup_hits[N] = startup_hits[N] + 1;
  if (N >= 8 && N < 16) Machine::current_->pic().write(Pic::kCommandPort, 0x20);
}

template <std::size_t... N>
constexpr std::array<isr_t, 256> startup_table(std::index_sequence<N...>) {
  return {&startup_isr<static_cast<int>(N)>...};
}

constexpr std::array<isr_t, 256> kStartupHandlers = startup_table(std::make_index_sequence<256>{});

}  // namespace

Machine* Machine::current_ = nullptr;

void Machine::not_set_up() {
  std::fputs("leitmemf: the PC is not set up\n", stderr);
  std::abort();
}

void set_machine(Machine* m) { Machine::current_ = m; }

isr_t Machine::startup_handler(int vector) { return kStartupHandlers[vector & 0xFF]; }

Machine::Machine(Edge& edge) : edge_(edge) {
  vectors_ = kStartupHandlers;
  bases_ = kStandardBase;
  clock_every_ = edge_.cheap_clock() ? 1 : kClockEvery;
  read_clock();
  edge_.set_on_break([this](int code) { break_in(code); });
}

Machine::~Machine() {
  edge_.set_on_break(nullptr);
  for (auto& u : uarts_) u.attach(nullptr, 0);
  if (current_ == this) current_ = nullptr;
}

void Machine::attach(int com, std::unique_ptr<Line> line, std::uint16_t base) {
  mark_dirty(com);
  lines_[com] = std::move(line);
  bases_[com] = base;
  last_base_ = kNoBase;  // found again on the next access
  uarts_[com].attach(base ? lines_[com].get() : nullptr, now());
}

// --- interrupts ------------------------------------------------------------

void Machine::serve() {
  read_clock();
  run_lines();
}

void Machine::run_ports() {
  const Micros t = now();
  bool changed = false;
  Micros next = kNever;
  for (int i = 0; i < kPorts; ++i) {
    if (!bases_[i]) continue;
    if (!dirty_[i] && t < due_[i]) {
      next = std::min(next, due_[i]);
      continue;
    }
    Uart& u = uarts_[i];
    u.service(t);
    due_[i] = u.next_event(t);
    // Scheduled lines change by themselves only at their events.
    dirty_[i] = lines_[i] && !lines_[i]->scheduled();
    next = std::min(next, dirty_[i] ? Micros{0} : due_[i]);
    changed = true;
  }
  next_look_ = next;
  if (changed) update_irq_lines();
}

void Machine::update_irq_lines() {
  // A line is high only while some UART drives it and none holds it low:
  // COM1 and COM3 (COM2 and COM4) with OUT2 on both block each other's
  // interrupts whenever one of them has none pending.
  unsigned line3 = 0, line4 = 0;
  for (int i = 0; i < kPorts; ++i)
    if (bases_[i]) (kIrqOf[i] == 4 ? line4 : line3) |= static_cast<unsigned>(uarts_[i].irq_out());
  // The levels alone: the controller keeps its inputs' last levels and
  // latches a request on a rising edge, so a level given again is nothing.
  pic_.set_line(3, line3 == static_cast<unsigned>(Uart::IrqOut::high));
  pic_.set_line(4, line4 == static_cast<unsigned>(Uart::IrqOut::high));
}

void Machine::take_interrupts() {
  // The processor takes an interrupt between two instructions, with the
  // flag set; the handler runs with it clear and returns with it restored.
  while (if_ && !in_handler_) {
    std::optional<int> irq = pic_.pending();
    if (!irq) return;
    pic_.acknowledge(*irq);
    ++taken_;
    if_ = false;
    in_handler_ = true;
    for (Uart& u : uarts_) u.hold_receive(true);
    vectors_[*irq + Pic::kVectorBase]();
    for (Uart& u : uarts_) u.hold_receive(false);
    in_handler_ = false;
    if_ = true;
    mark_all_dirty();  // what the lines held back is due now
  }
}

void Machine::tick() {
  // An emulated clock moves on every call; a real one needs reading only
  // every few (and the edge's own checks, a signal, come with it).
  since_clock_ = 0;
  edge_.charge(kCallCost * clock_every_);
  read_clock();
}

void Machine::present() {
  presented_at_ = now_;
  edge_.present(console_, false);
}

Micros Machine::next_event() {
  const Micros t = now();
  Micros next = kNever;
  for (int i = 0; i < kPorts; ++i) {
    if (!bases_[i]) continue;
    Micros e = uarts_[i].next_wake(t);
    if (e < next) next = e;
  }
  return next;
}

void Machine::sleep(Micros deadline) {
  // Keys typed meanwhile go into the buffer, as the keyboard interrupt
  // puts them there whatever the program is doing; a new key is an event
  // that ends the sleep.
  const std::size_t keys_before = keys_.size();
  edge_.pump_keys(keys_);
  if (keys_.size() != keys_before) return;
  const Micros t = now();
  Micros wake = std::min(deadline, next_event());
  if (wake <= t) {
    // Something is due now: the caller serves it. The clock moves on all
    // the same, so no wait can stand still.
    edge_.charge(kCallCost);
    read_clock();
    return;
  }
  const bool behind = may_fall_behind();
  if (const Micros slack = behind ? edge_.polling_slack() : edge_.slack(); wake - t <= slack) {
    sleep_within_slack(wake, slack, behind);
    return;
  }
  // Output drawn so far shows while we wait; a short wait may coalesce.
  edge_.present(console_, wake == kNever || wake - t >= 20'000);
  wait_on_edge(wake);
  read_clock();
}

void Machine::wait_on_edge(Micros wake) {
  // Any lag is made up here: the wait ends on the edge's clock, which
  // stands a little past the machine's.
  edge_.wait(wake);
  lag_ = 0;
  // A line's device may have woken us: every line gets a look.
  mark_all_dirty();
}

bool Machine::may_fall_behind() const {
  // Only delay() with interrupts on: its end is the program's only news,
  // and it can come only from the receive handler. Nothing may be on its
  // way out meanwhile, or it would reach the wire late.
  if (!in_delay_ || !if_ || in_handler_ || edge_.polling_slack() <= edge_.slack()) return false;
  for (int i = 0; i < kPorts; ++i)
    if (bases_[i] && uarts_[i].tx_pending()) return false;
  return true;
}

void Machine::sleep_within_slack(Micros wake, Micros slack, bool behind) {
  Micros real = edge_.now();
  const bool waits = wake > real;
  if (waits) {
    edge_.present(console_, false);
    if (behind) edge_.wait_behind(wake + slack);
    else edge_.wait(wake + slack);
    real = edge_.now();
  }
  // At the deadline when the edge's clock has passed it by no more than
  // the slack; sooner when something cut the wait short; later when the
  // edge woke late.
  now_ = std::max(std::min(wake, real), real > slack ? real - slack : Micros{0});
  lag_ = real - now_;
  // A line's device may have woken a wait: every line gets a look. A sleep
  // that ended without one heard nothing new, and the lines keep to their
  // own schedule.
  if (waits) mark_all_dirty();
}

// --- I/O ports ---------------------------------------------------------------

std::uint8_t Machine::in_other(unsigned port) {
  if (port != Pic::kCommandPort && port != Pic::kDataPort) return 0xFF;  // nothing on the bus
  const std::uint8_t v = pic_.read(port);
  deliver();
  return v;
}

void Machine::out_other(unsigned port, std::uint8_t value) {
  if (port != Pic::kCommandPort && port != Pic::kDataPort) return;
  pic_.write(port, value);
  deliver();
}

unsigned Machine::peek(unsigned segment, unsigned offset) const {
  if (segment == 0x40 && offset < 8 && offset % 2 == 0) return bases_[offset / 2];
  // 40:7Ch-7Fh, the serial time-out counts: one (about a second) each.
  if (segment == 0x40 && offset >= 0x7C && offset < 0x80) return 0x0101;
  // 40:6Ch, the timer ticks since midnight (here since the machine started;
  // the timer's 1193182 Hz over 65536, 18.2 a second), low word then high.
  if (segment == 0x40 && (offset == 0x6C || offset == 0x6E)) {
    const auto ticks = static_cast<std::uint64_t>(now_) * 1'193'182 / (65'536ull * 1'000'000) % 0x1800B0;
    return static_cast<unsigned>(offset == 0x6C ? ticks & 0xFFFF : ticks >> 16);
  }
  return 0;
}

// --- the BIOS serial service ----------------------------------------------------

unsigned Machine::bioscom(int cmd, std::uint8_t byte, int port) {
  if (port < 0 || port >= kPorts) return 0;
  const unsigned base = bases_[port];
  auto status = [&] {
    return (unsigned{in(base + Uart::LSR)} << 8) | in(base + Uart::MSR);
  };
  if (!base) {
    // No such port: a send gets no answer from anything and times out, like
    // a line with nothing attached; the other commands report nothing.
    if (cmd != 1) return 0;
    wait_until(now() + kBiosTimeout, [] { return false; });
    return 0x8000;
  }
  switch (cmd) {
    case 0: {
      out(base + Uart::LCR, 0x80);
      const std::uint16_t divisor = kBiosDivisor[(byte >> 5) & 7];
      out(base + Uart::DLL, static_cast<std::uint8_t>(divisor & 0xFF));
      out(base + Uart::DLM, static_cast<std::uint8_t>(divisor >> 8));
      out(base + Uart::LCR, byte & 0x1F);
      out(base + Uart::IER, 0x00);
      return status();
    }
    case 1: {
      // As the PC BIOS does it: DTR and RTS on (which leaves OUT2 off), wait
      // for DSR and CTS, then for the transmitter, each within the time-out.
      // The status it gives is the line status its wait for the
      // transmitter read last: an overrun since the read before shows there.
      out(base + Uart::MCR, Uart::MCR_DTR | Uart::MCR_RTS);
      std::uint8_t seen = 0;
      auto wait_for = [&](std::uint8_t reg, std::uint8_t bits) {
        const Micros deadline = now() + kBiosTimeout;
        for (;;) {
          seen = in(base + reg);
          if ((seen & bits) == bits) return true;
          if (now() >= deadline) return false;
          sleep(std::min(deadline, now() + kBiosPoll));
          run_lines();
        }
      };
      if (!wait_for(Uart::MSR, Uart::MSR_DSR | Uart::MSR_CTS) ||
          !wait_for(Uart::LSR, Uart::LSR_THRE)) {
        return 0x8000 | ((unsigned{in(base + Uart::LSR)} & 0x7F) << 8) | byte;
      }
      out(base + Uart::THR, byte);
      return (unsigned{seen} << 8) | byte;
    }
    case 2: {
      out(base + Uart::MCR, Uart::MCR_DTR);
      const Micros deadline = now() + kBiosTimeout;
      for (;;) {
        std::uint8_t lsr = in(base + Uart::LSR);
        if (lsr & Uart::LSR_DR) return ((unsigned{lsr} & 0x1E) << 8) | in(base + Uart::RBR);
        if (now() >= deadline) return 0x8000 | (unsigned{lsr} << 8);
        sleep(std::min(deadline, now() + kBiosPoll));
        run_lines();
      }
    }
    case 3:
      return status();
    default:
      return 0;
  }
}

// --- DOS and the keyboard ---------------------------------------------------------

void Machine::delay(unsigned milliseconds) {
  in_delay_ = true;
  wait_until(now() + Micros{milliseconds} * 1000, [] { return false; });
  in_delay_ = false;
}

int Machine::getch() {
  for (;;) {
    edge_.pump_keys(keys_);
    if (!keys_.empty()) return keys_.pop();
    edge_.waiting_for_key();
    edge_.present(console_, true);
    sleep(kNever);
    run_lines();
  }
}

bool Machine::kbhit() {
  // A kbhit that finds nothing right after another that found nothing, with
  // no platform call of the program's in between (this kbhit's own call()
  // is the only one counted since), is a polling loop.
  const bool polling = empty_kbhit_call_ + 1 == calls_;
  edge_.pump_keys(keys_);
  if (keys_.empty() && polling) {
    // A polling loop: sleep until a key or a line event, not spin.
    edge_.waiting_for_key();
    edge_.present(console_, true);
    sleep(kNever);
    run_lines();
    edge_.pump_keys(keys_);
  }
  if (keys_.empty()) empty_kbhit_call_ = calls_;
  return !keys_.empty();
}

int Machine::system(const char* command) {
  catch_up();
  edge_.present(console_, true);
  if (edge_.start_child(command)) {
    // As under a DOS child program, the lines go on and their interrupts are
    // taken while it runs; the edge's wait ends when the child does.
    for (;;) {
      serve();
      if (edge_.child_done()) break;
      const Micros wake = next_event();
      if (wake <= now()) {
        // Something is due now: served next time round, the clock moving.
        edge_.charge(kCallCost);
        continue;
      }
      wait_on_edge(wake);
    }
  }
  const int status = edge_.finish_child();
  serve();
  return status;
}

void Machine::break_in(int code) {
  constexpr int kCtrlBreak = 0x23;
  const isr_t handler = vectors_[kCtrlBreak];
  if (breaking_ != 0 || handler == nullptr || handler == startup_handler(kCtrlBreak)) return;
  breaking_ = code;
  handler();
}

void Machine::exit(int code) {
  if (breaking_ != 0) code = breaking_;
  edge_.present(console_, true);
  edge_.terminate(code);
  std::abort();  // an edge's terminate never comes back
}

void Machine::exit(int code, const char* line) {
  edge_.say_at_exit(line != nullptr ? line : "");
  exit(code);
}

}  // namespace pc
