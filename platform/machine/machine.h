// One small PC: the text console, the keyboard buffer, four UARTs, the
// interrupt controller, the processor's interrupt flag and vector table, the
// BIOS serial service and data area, and the clock. The edge (emulated or
// hosted) supplies time, keys, the display and the shell.
//
// Interrupts are taken only inside platform calls (DESIGN: "Interrupts
// without threads"): every call begins with call(), which charges a little
// time, serves the lines and runs the handler of an interrupt that is due.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text_console.h"
#include "edge.h"
#include "pic.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/line.h"
#include "platform/machine/time.h"
#include "uart.h"

typedef void (*isr_t)();

namespace pc {

class Machine {
 public:
  static constexpr int kPorts = 4;
  // The usual addresses and IRQs of COM1 to COM4.
  static constexpr std::array<std::uint16_t, kPorts> kStandardBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  // How long the BIOS send waits for DSR and CTS and then for the
  // transmitter before it gives up with bit 15: the PC BIOS's default count
  // at 40:7Ch, about one second.
  static constexpr Micros kBiosTimeout = 1'000'000;
  // The most bytes a capture takes unless the host says otherwise: 64 MiB,
  // some two hundred times what a full fiscal memory's reading comes to
  // (9999 reductions, about 320 KB), and four times the largest reading
  // the benchmarks take.
  static constexpr std::uint32_t kCaptureLimit = 64u << 20;
  // What one platform call costs on the emulated clock.
  static constexpr Micros kCallCost = 1;
  // How often bursts of output are offered to the display.
  static constexpr Micros kPresentEvery = 10'000;

  explicit Machine(Edge& edge);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Setup, before the program runs. A port with base address 0 is absent:
  // the BIOS data area lists 0 and no I/O reaches its UART.
  void attach(int com, std::unique_ptr<Line> line, std::uint16_t base);
  void attach(int com, std::unique_ptr<Line> line) { attach(com, std::move(line), kStandardBase[com]); }

  Edge& edge() { return edge_; }
  TextConsole& console() { return console_; }
  KeyBuffer& keys() { return keys_; }
  Pic& pic() { return pic_; }
  Uart& uart(int com) { return uarts_[com]; }
  std::uint16_t base_address(int com) const { return bases_[com]; }
  // The time as of this platform call (see call()).
  Micros now() const { return now_; }

  // --- what the platform headers call ---------------------------------------
  // The prologue of every platform call.
  void call() {
    if (++since_clock_ >= clock_every_) tick();
    if (!in_handler_) ++calls_;
    run_lines();
  }
  std::uint8_t in(unsigned port);
  void out(unsigned port, std::uint8_t value);
  isr_t vector(int n) const { return vectors_[n & 0xFF]; }
  void set_vector(int n, isr_t handler) { vectors_[n & 0xFF] = handler; }
  // The flag's operations charge no time and serve no line, but they are
  // the program's calls all the same: a kbhit after one is no polling loop
  // (taking a byte from a full ring makes no other call).
  void disable_interrupts() {
    if (!in_handler_) ++calls_;
    if_ = false;
  }
  void enable_interrupts() {
    if (!in_handler_) ++calls_;
    if_ = true;
    deliver();
  }
  bool interrupts_enabled() const { return if_; }
  unsigned peek(unsigned segment, unsigned offset) const;
  unsigned bioscom(int cmd, std::uint8_t byte, int port);
  void delay(unsigned milliseconds);
  int getch();
  bool kbhit();
  int system(const char* command);
  [[noreturn]] void exit(int code);
  // Ends the process with `code`, saying `line` on the standard error once
  // the terminal is given back.
  [[noreturn]] void exit(int code, const char* line);
  // The edge was asked from outside to end with `code`: the program's
  // Ctrl-Break handler (vector 23h) runs, where it put one, and its own
  // exit ends with `code`. Once only; comes back where there is none.
  void break_in(int code);
  std::FILE* create_file(const char* name) { return edge_.create_file(name); }
  bool check_file(const char* name, std::string& kept, int& error) { return edge_.check_file(name, kept, error); }
  std::uint32_t capture_limit() const { return capture_limit_; }
  void set_capture_limit(std::uint32_t bytes) { capture_limit_ = bytes; }
  // Output reached the screen; the edge may show it. Output in progress
  // is offered at most every few milliseconds; everything shows in full
  // whenever the program waits.
  void screen_changed() {
    if (now_ - presented_at_ >= kPresentEvery) present();
  }

  // Runs the lines and takes any interrupt that is due now, from outside a
  // platform call: reads the clock first.
  void serve();
  // The next moment the lines have something scheduled, or kNever.
  Micros next_event();

  // Waits until `deadline` (kNever: until `until` holds), serving the lines.
  template <class Pred>
  void wait_until(Micros deadline, Pred until);

  // The handlers that the vectors hold when the machine starts; tests compare
  // vectors against them.
  static isr_t startup_handler(int vector);

  // How many interrupts were taken, for tests.
  std::uint64_t interrupts_taken() const { return taken_; }

  // The one machine the program runs on (machine(), set_machine()).
  static Machine* current_;
  [[noreturn]] static void not_set_up();

 private:
  // The COM port (0-3) whose UART answers to `port`, or -1.
  int uart_at(unsigned port);
  // Brings a UART up to now before its registers are accessed.
  void bring_up(int com);
  // Ports other than the UARTs': the interrupt controller's, or nothing.
  std::uint8_t in_other(unsigned port);
  void out_other(unsigned port, std::uint8_t value);
  // Takes a pending interrupt if the processor may: the flag set, none in
  // service at that level or higher.
  void deliver() {
    if (if_ && !in_handler_ && pic_.pending()) take_interrupts();
  }
  void take_interrupts();
  void present();
  void sleep(Micros deadline);
  void read_clock() { now_ = edge_.now() - lag_; }
  // A sleep within the edge's slack: the clock stands at its deadline, or
  // as near it as the edge's clock allows.
  void sleep_within_slack(Micros wake, Micros slack, bool behind);
  // Whether a sleep now is one of a polling run (pc::Edge::polling_slack).
  bool may_fall_behind() const;
  // Before what reaches the outside: the clock comes back within the
  // edge's slack of the edge's (a polling run may have left it further
  // behind).
  void catch_up() {
    if (lag_ > edge_.slack()) {
      lag_ = edge_.slack();
      read_clock();
    }
  }
  // Waits on the edge's clock until `wake` (or news), the lag made up.
  void wait_on_edge(Micros wake);
  // Runs the lines and takes any interrupt that is due now. A handler takes
  // what the UARTs hold; the lines wait until it returns.
  void run_lines() {
    if (in_handler_) return;
    if (now_ >= next_look_) run_ports();
    deliver();
  }
  void run_ports();
  void tick();
  // Gives the interrupt controller the levels of IRQ 3 and 4.
  void update_irq_lines();

  Edge& edge_;
  TextConsole console_;
  KeyBuffer keys_;
  Pic pic_;
  std::array<Uart, kPorts> uarts_;
  std::array<std::unique_ptr<Line>, kPorts> lines_;
  std::array<std::uint16_t, kPorts> bases_{};
  int breaking_ = 0;  // the status an end from outside asked for, once it runs
  std::array<isr_t, 256> vectors_{};
  // The port uart_at found last and its base address (kNoBase: none), kept
  // side by side so that the next access tests them without a lookup.
  static constexpr unsigned kNoBase = 0x10000;
  int last_uart_ = 0;
  unsigned last_base_ = kNoBase;
  bool if_ = true;
  bool in_handler_ = false;
  // Platform calls of the program (not of its interrupt handler), and the
  // call at which a kbhit last found nothing: polling loops show in these.
  std::uint64_t calls_ = 0;
  std::uint64_t empty_kbhit_call_ = ~std::uint64_t{0} - 1;
  std::uint64_t taken_ = 0;
  // The clock, read on every call (cheap clocks) or every kClockEvery calls.
  Micros now_ = 0;
  // How far now_ is behind the edge's clock: within the edge's slack after
  // a short sleep, 0 after any other.
  Micros lag_ = 0;
  // delay() is sleeping: the program's calls wait there and do nothing else.
  bool in_delay_ = false;
  unsigned clock_every_ = 1;
  unsigned since_clock_ = 0;
  // A UART needs a look when its registers were accessed, its line was
  // attached, its line is not scheduled, or its next event has come; in
  // between nothing about it can change.
  std::array<bool, kPorts> dirty_{true, true, true, true};
  std::array<Micros, kPorts> due_{};
  Micros next_look_ = 0;  // the earliest of the above: 0 while a port is dirty
  void mark_dirty(int com) {
    dirty_[com] = true;
    next_look_ = 0;
  }
  void mark_all_dirty() {
    dirty_.fill(true);
    next_look_ = 0;
  }
  Micros presented_at_ = 0;
  std::uint32_t capture_limit_ = kCaptureLimit;
};

// The one machine the program runs on.
inline Machine& machine() {
  if (!Machine::current_) Machine::not_set_up();
  return *Machine::current_;
}
void set_machine(Machine* m);

// The register accesses are on the path of every received byte: inline.

inline int Machine::uart_at(unsigned port) {
  // The port last found answers most accesses (a handler reads its UART
  // over and over); an absent port (base 0) answers to no address.
  if (port - last_base_ < 8u) return last_uart_;
  for (int i = 0; i < kPorts; ++i) {
    if (bases_[i] && port - bases_[i] < 8u) {
      last_uart_ = i;
      last_base_ = bases_[i];
      return i;
    }
  }
  return -1;
}

inline void Machine::bring_up(int com) {
  // The register shows the UART as of now (inside a handler, as of when the
  // handler began: the lines wait until it returns).
  if (in_handler_ || (!dirty_[com] && now_ < due_[com])) return;
  Uart& u = uarts_[com];
  u.service(now_);
  due_[com] = u.next_event(now_);
  dirty_[com] = lines_[com] && !lines_[com]->scheduled();
  next_look_ = std::min(next_look_, dirty_[com] ? Micros{0} : due_[com]);
}

inline std::uint8_t Machine::in(unsigned port) {
  const int i = uart_at(port);
  if (i < 0) return in_other(port);
  Uart& u = uarts_[i];
  const Uart::IrqOut irq = u.irq_out();
  bring_up(i);
  const unsigned offset = port - bases_[i];
  const std::uint8_t v = u.read(offset, now_);
  if (u.take_schedule_stale()) mark_dirty(i);
  // The access may raise or drop an interrupt, taken right after it.
  if (u.irq_out() != irq) update_irq_lines();
  deliver();
  return v;
}

inline void Machine::out(unsigned port, std::uint8_t value) {
  const int i = uart_at(port);
  if (i < 0) {
    out_other(port, value);
    return;
  }
  Uart& u = uarts_[i];
  const unsigned offset = port - bases_[i];
  // A byte for the wire, the line's settings, a pin that changes: the
  // outside sees them, so the clock is in step first.
  if (lag_ > 0 && !in_handler_ &&
      (offset == Uart::THR || offset == Uart::LCR ||
       (offset == Uart::MCR && ((value ^ u.mcr()) & (Uart::MCR_DTR | Uart::MCR_RTS | Uart::MCR_OUT2)) != 0)))
    catch_up();
  const Uart::IrqOut irq = u.irq_out();
  bring_up(i);
  u.write(offset, value, now_);
  if (u.take_schedule_stale()) mark_dirty(i);
  if (u.irq_out() != irq) update_irq_lines();
  deliver();
}

template <class Pred>
void Machine::wait_until(Micros deadline, Pred until) {
  for (;;) {
    run_lines();
    if (until() || now() >= deadline) return;
    sleep(deadline);
  }
}

}  // namespace pc
