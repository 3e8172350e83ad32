#include "machine.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace pc {

namespace {

Machine* the_machine = nullptr;

// The IRQ line each COM port's UART is wired to on the PC.
constexpr std::array<int, Machine::kPorts> kIrqOf = {4, 3, 4, 3};

// The BIOS's divisors for the eight rates of the initialisation byte:
// 110, 150, 300, 600, 1200, 2400, 4800 and 9600 baud.
constexpr std::array<std::uint16_t, 8> kBiosDivisor = {1047, 768, 384, 192, 96, 48, 24, 12};

// While the BIOS waits for a modem line it polls the UART; a host line
// cannot wake us when its modem lines change, so we look this often.
constexpr Micros kBiosPoll = 1'000;

// What the vectors hold when the machine starts: one small handler per
// vector, each of its own, so that a vector put back wrongly shows. Like the
// BIOS's default for a hardware interrupt it only ends the interrupt.
volatile unsigned startup_hits[256];

template <int N>
void startup_isr() {
  startup_hits[N] = startup_hits[N] + 1;
  if (N >= 8 && N < 16) the_machine->pic().write(Pic::kCommandPort, 0x20);
}

template <std::size_t... N>
constexpr std::array<isr_t, 256> startup_table(std::index_sequence<N...>) {
  return {&startup_isr<static_cast<int>(N)>...};
}

constexpr std::array<isr_t, 256> kStartupHandlers = startup_table(std::make_index_sequence<256>{});

}  // namespace

Machine& machine() {
  if (!the_machine) {
    std::fputs("leitmemf: the PC is not set up\n", stderr);
    std::abort();
  }
  return *the_machine;
}

void set_machine(Machine* m) { the_machine = m; }

isr_t Machine::startup_handler(int vector) { return kStartupHandlers[vector & 0xFF]; }

Machine::Machine(Edge& edge) : edge_(edge) {
  vectors_ = kStartupHandlers;
  bases_ = kStandardBase;
}

Machine::~Machine() {
  for (auto& u : uarts_) u.attach(nullptr, 0);
  if (the_machine == this) the_machine = nullptr;
}

void Machine::attach(int com, std::unique_ptr<Line> line, std::uint16_t base) {
  dirty_ = true;
  lines_[com] = std::move(line);
  bases_[com] = base;
  uarts_[com].attach(base ? lines_[com].get() : nullptr, now());
}

// --- interrupts ------------------------------------------------------------

void Machine::serve() {
  const Micros t = now();
  // Between their events, scheduled lines and their UARTs cannot change by
  // themselves: nothing to do until the next event or a register access.
  if (!dirty_ && t < next_due_) {
    deliver();
    return;
  }
  bool irq3 = false, irq4 = false;
  bool unscheduled = false;
  Micros due = kNever;
  for (int i = 0; i < kPorts; ++i) {
    if (!bases_[i]) continue;
    Uart& u = uarts_[i];
    u.service(t);
    if (u.irq_line()) (kIrqOf[i] == 4 ? irq4 : irq3) = true;
    if (lines_[i] && !lines_[i]->scheduled()) unscheduled = true;
    due = std::min(due, u.next_event(t));
  }
  pic_.set_line(3, irq3);
  pic_.set_line(4, irq4);
  dirty_ = unscheduled;
  next_due_ = due;
  deliver();
}

void Machine::deliver() {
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
    dirty_ = true;  // what the line held back is due now
  }
}

void Machine::enable_interrupts() {
  if_ = true;
  deliver();
}

void Machine::call() {
  edge_.charge(kCallCost);
  if (!in_handler_) ++calls_;
  serve();
}

Micros Machine::next_event() {
  const Micros t = now();
  if (!dirty_) return next_due_;
  Micros next = kNever;
  for (int i = 0; i < kPorts; ++i) {
    if (!bases_[i]) continue;
    Micros e = uarts_[i].next_event(t);
    if (e < next) next = e;
  }
  return next;
}

void Machine::wait_fds(std::vector<WaitFd>& out) {
  for (int i = 0; i < kPorts; ++i)
    if (bases_[i] && lines_[i]) lines_[i]->wait_fds(out, uarts_[i].tx_pending());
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
    return;
  }
  // Output drawn so far shows while we wait; a short wait may coalesce.
  edge_.present(console_, wake == kNever || wake - t >= 20'000);
  fds_.clear();
  wait_fds(fds_);
  edge_.wait(wake, fds_);
}

// --- I/O ports ---------------------------------------------------------------

Uart* Machine::uart_at(unsigned port, unsigned* offset) {
  for (int i = 0; i < kPorts; ++i) {
    // An absent port (base 0) answers to no address.
    if (bases_[i] && port >= bases_[i] && port < bases_[i] + 8u) {
      *offset = port - bases_[i];
      return &uarts_[i];
    }
  }
  return nullptr;
}

std::uint8_t Machine::in(unsigned port) {
  std::uint8_t v = 0xFF;  // nothing on the bus
  unsigned offset = 0;
  if (port == Pic::kCommandPort || port == Pic::kDataPort) {
    v = pic_.read(port);
  } else if (Uart* u = uart_at(port, &offset)) {
    v = u->read(offset, now());
  } else {
    return v;
  }
  dirty_ = true;
  serve();  // the access may raise or drop an interrupt, taken right after it
  return v;
}

void Machine::out(unsigned port, std::uint8_t value) {
  unsigned offset = 0;
  if (port == Pic::kCommandPort || port == Pic::kDataPort) {
    pic_.write(port, value);
  } else if (Uart* u = uart_at(port, &offset)) {
    u->write(offset, value, now());
  } else {
    return;
  }
  dirty_ = true;
  serve();
}

unsigned Machine::peek(unsigned segment, unsigned offset) const {
  if (segment == 0x40 && offset < 8 && offset % 2 == 0) return bases_[offset / 2];
  // 40:7Ch-7Fh, the serial time-out counts: one (about a second) each.
  if (segment == 0x40 && offset >= 0x7C && offset < 0x80) return 0x0101;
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
      out(base + Uart::MCR, Uart::MCR_DTR | Uart::MCR_RTS);
      auto wait_for = [&](std::uint8_t reg, std::uint8_t bits) {
        const Micros deadline = now() + kBiosTimeout;
        for (;;) {
          if ((in(base + reg) & bits) == bits) return true;
          if (now() >= deadline) return false;
          sleep(std::min(deadline, now() + kBiosPoll));
          serve();
        }
      };
      if (!wait_for(Uart::MSR, Uart::MSR_DSR | Uart::MSR_CTS) ||
          !wait_for(Uart::LSR, Uart::LSR_THRE)) {
        return 0x8000 | ((unsigned{in(base + Uart::LSR)} & 0x7F) << 8) | byte;
      }
      out(base + Uart::THR, byte);
      return (unsigned{in(base + Uart::LSR)} << 8) | byte;
    }
    case 2: {
      out(base + Uart::MCR, Uart::MCR_DTR);
      const Micros deadline = now() + kBiosTimeout;
      for (;;) {
        std::uint8_t lsr = in(base + Uart::LSR);
        if (lsr & Uart::LSR_DR) return ((unsigned{lsr} & 0x1E) << 8) | in(base + Uart::RBR);
        if (now() >= deadline) return 0x8000 | (unsigned{lsr} << 8);
        sleep(std::min(deadline, now() + kBiosPoll));
        serve();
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
  wait_until(now() + Micros{milliseconds} * 1000, [] { return false; });
}

int Machine::getch() {
  for (;;) {
    edge_.pump_keys(keys_);
    if (!keys_.empty()) return keys_.pop();
    edge_.waiting_for_key();
    edge_.present(console_, true);
    sleep(kNever);
    serve();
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
    serve();
    edge_.pump_keys(keys_);
  }
  if (keys_.empty()) empty_kbhit_call_ = calls_;
  return !keys_.empty();
}

int Machine::system(const char* command) {
  edge_.present(console_, true);
  int status = edge_.shell(command, *this);
  serve();
  return status;
}

void Machine::exit(int code) {
  edge_.present(console_, true);
  edge_.terminate(code);
  std::abort();  // an edge's terminate never comes back
}

}  // namespace pc
