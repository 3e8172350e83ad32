// The two platform headers over the one machine. Each operation is a thin
// call on pc::machine(); all but the interrupt-flag and vector operations
// start with Machine::call(), the point at which a pending interrupt runs.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format.h"
#include "machine.h"

// After the standard headers: conio.h defines `far` away and pc.h renames
// `main`.
#include "platform/conio.h"
#include "platform/pc.h"

namespace {

using pc::machine;

__attribute__((format(printf, 1, 0))) const std::string& format(const char* fmt, std::va_list args) {
  // One buffer for all output: the capture shows its count on every byte.
  static std::string text;
  pc::format(text, fmt, args);
  return text;
}

bool in_video_memory(const void* p, std::size_t n) {
  auto begin = reinterpret_cast<std::uintptr_t>(machine().console().memory());
  auto end = begin + pc::TextConsole::kMemoryBytes;
  auto first = reinterpret_cast<std::uintptr_t>(p);
  return n > 0 && first < end && first + n > begin;
}

}  // namespace

// --- conio.h ------------------------------------------------------------------

void* MK_FP(unsigned segment, unsigned offset) {
  // Pointer arithmetic on the PC, no call into the machine.
  if (segment != 0xB800 || offset >= pc::TextConsole::kMemoryBytes) {
    std::fprintf(stderr, "leitmemf: MK_FP(%04X, %04X): only the colour text screen at B800:0000 exists\n",
                 segment, offset);
    std::abort();
  }
  return machine().console().memory() + offset;
}

void* _fmemcpy(void* dest, const void* src, std::size_t n) {
  machine().call();
  std::memcpy(dest, src, n);
  if (in_video_memory(dest, n)) {
    machine().console().touch();
    machine().screen_changed();
  }
  return dest;
}

void window(int left, int top, int right, int bottom) {
  machine().call();
  machine().console().window(left, top, right, bottom);
}

void clrscr() {
  machine().call();
  machine().console().clrscr();
  machine().screen_changed();
}

void gotoxy(int x, int y) {
  machine().call();
  machine().console().gotoxy(x, y);
  machine().screen_changed();
}

int wherex() {
  machine().call();
  return machine().console().wherex();
}

int wherey() {
  machine().call();
  return machine().console().wherey();
}

void textcolor(int color) {
  machine().call();
  machine().console().textcolor(color);
}

void textbackground(int color) {
  machine().call();
  machine().console().textbackground(color);
}

int cprintf(const char* fmt, ...) {
  machine().call();
  std::va_list args;
  va_start(args, fmt);
  const std::string& text = format(fmt, args);
  va_end(args);
  machine().console().write(text);
  machine().screen_changed();
  return static_cast<int>(text.size());
}

int putch(int c) {
  machine().call();
  machine().console().put(static_cast<std::uint8_t>(c));
  machine().screen_changed();
  return c & 0xFF;
}

int dos_printf(const char* fmt, ...) {
  machine().call();
  std::va_list args;
  va_start(args, fmt);
  const std::string& text = format(fmt, args);
  va_end(args);
  machine().console().write_stdout(text);
  machine().screen_changed();
  return static_cast<int>(text.size());
}

int getch() {
  machine().call();
  return machine().getch();
}

int kbhit() {
  machine().call();
  return machine().kbhit() ? 1 : 0;
}

// --- pc.h ---------------------------------------------------------------------

unsigned char inportb(unsigned port) {
  machine().call();
  return machine().in(port);
}

void outportb(unsigned port, unsigned char value) {
  machine().call();
  machine().out(port, value);
}

isr_t getvect(int vector) { return machine().vector(vector); }

void setvect(int vector, isr_t handler) { machine().set_vector(vector, handler); }

void disable() { machine().disable_interrupts(); }

void enable() { machine().enable_interrupts(); }

unsigned save_and_disable() {
  unsigned was = machine().interrupts_enabled() ? 1U : 0U;
  machine().disable_interrupts();
  return was;
}

void restore_interrupts(unsigned saved) {
  if (saved != 0) {
    machine().enable_interrupts();
  } else {
    machine().disable_interrupts();
  }
}

unsigned peek(unsigned segment, unsigned offset) {
  machine().call();
  return machine().peek(segment, offset);
}

unsigned bioscom(int cmd, char abyte, int port) {
  machine().call();
  return machine().bioscom(cmd, static_cast<std::uint8_t>(abyte), port);
}

void delay(unsigned milliseconds) {
  machine().call();
  machine().delay(milliseconds);
}

int dos_system(const char* command) {
  machine().call();
  return machine().system(command);
}

void dos_exit(int code) {
  machine().call();
  machine().exit(code);
}
