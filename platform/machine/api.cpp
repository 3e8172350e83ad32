// The two platform headers over the one machine. Each operation is a thin
// call on pc::machine(); all but the interrupt-flag and vector operations
// start with Machine::call(), the point at which a pending interrupt runs.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "conio.h"
#include "format.h"
#include "machine.h"
#include "pc.h"

namespace {

using pc::machine;

// One formatter for all output: the capture shows its count on every byte,
// always with the same format. Made before the program starts, so that no
// call asks whether it is made yet.
pc::Formatter formatter;

// The view points into the one shared formatter's buffer, so it holds only until the next format.
// The list goes by reference all the way down, so that reading arguments moves the caller's own
// list.
__attribute__((format(printf, 1, 0))) std::string_view format(const char* fmt, std::va_list& args) {
  return formatter.format(fmt, args);
}

// The text of `fmt` on the console, written the given way (in the window,
// or as standard output); its length.
__attribute__((format(printf, 2, 0))) int print(void (pc::TextConsole::*write)(std::string_view), const char* fmt,
                                                std::va_list& args) {
  pc::Machine& m = machine();
  // The text is made and written with no call() between. A handler that printed in that gap would
  // format into the same buffer and change the text under us.
  const std::string_view text = format(fmt, args);
  (m.console().*write)(text);
  m.screen_changed();
  return static_cast<int>(text.size());
}

// Whether the n bytes at p overlap the screen memory, even partly. Both ranges exclude their end:
// with p two bytes before the memory, n = 2 stops short of it and n = 3 touches its first byte.
// The addresses are compared as integers, since p may belong to an unrelated object.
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
  // The pointer leads straight into the console's memory. A store through it runs no code here, so
  // it reports no screen change; _fmemcpy does that for its own copies.
  return machine().console().memory() + offset;
}

void* _fmemcpy(void* dest, const void* src, std::size_t n) {
  pc::Machine& m = machine();
  m.call();
  std::memcpy(dest, src, n);
  // A raw copy bypasses the console's writing methods, so one that lands on the screen, even in
  // part, is reported here.
  if (in_video_memory(dest, n)) {
    m.console().touch();
    m.screen_changed();
  }
  return dest;
}

void window(int left, int top, int right, int bottom) {
  pc::Machine& m = machine();
  m.call();
  m.console().window(left, top, right, bottom);
}

void clrscr() {
  pc::Machine& m = machine();
  m.call();
  m.console().clrscr();
  m.screen_changed();
}

void gotoxy(int x, int y) {
  pc::Machine& m = machine();
  m.call();
  m.console().gotoxy(x, y);
  m.screen_changed();
}

int wherex() {
  pc::Machine& m = machine();
  m.call();
  return m.console().wherex();
}

int wherey() {
  pc::Machine& m = machine();
  m.call();
  return m.console().wherey();
}

void textcolor(int color) {
  pc::Machine& m = machine();
  m.call();
  m.console().textcolor(color);
}

void textbackground(int color) {
  pc::Machine& m = machine();
  m.call();
  m.console().textbackground(color);
}

int cprintf(const char* fmt, ...) {
  // Runs before any formatting, so a handler that prints here is finished with the shared buffer
  // before our text goes into it.
  machine().call();
  std::va_list args;
  va_start(args, fmt);
  const int n = print(&pc::TextConsole::write, fmt, args);
  va_end(args);
  return n;
}

int putch(int c) {
  pc::Machine& m = machine();
  m.call();
  m.console().put(static_cast<std::uint8_t>(c));
  m.screen_changed();
  // The low byte as an unsigned value: putch(-1) gives 255, not -1.
  return c & 0xFF;
}

int dos_printf(const char* fmt, ...) {
  machine().call();
  std::va_list args;
  va_start(args, fmt);
  const int n = print(&pc::TextConsole::write_stdout, fmt, args);
  va_end(args);
  return n;
}

int getch() {
  pc::Machine& m = machine();
  m.call();
  return m.getch();
}

int kbhit() {
  pc::Machine& m = machine();
  m.call();
  return m.kbhit() ? 1 : 0;
}

// --- pc.h ---------------------------------------------------------------------

unsigned char inportb(unsigned port) {
  pc::Machine& m = machine();
  // A pending handler runs before the port is read, so the value reflects what that handler did.
  m.call();
  return m.in(port);
}

void outportb(unsigned port, unsigned char value) {
  pc::Machine& m = machine();
  m.call();
  m.out(port, value);
}

isr_t getvect(int vector) { return machine().vector(vector); }

void setvect(int vector, isr_t handler) { machine().set_vector(vector, handler); }

void disable() { machine().disable_interrupts(); }

void enable() { machine().enable_interrupts(); }

// Gives 1 if interrupts were on, else 0, for restore_interrupts. Pairs nest: the inner one saves 0
// and leaves them off, and the outer one, having saved 1, turns them on again.
unsigned save_and_disable() {
  pc::Machine& m = machine();
  unsigned was = m.interrupts_enabled() ? 1U : 0U;
  m.disable_interrupts();
  return was;
}

void restore_interrupts(unsigned saved) {
  pc::Machine& m = machine();
  if (saved != 0) {
    m.enable_interrupts();
  } else {
    m.disable_interrupts();
  }
}

unsigned peek(unsigned segment, unsigned offset) {
  pc::Machine& m = machine();
  m.call();
  return m.peek(segment, offset);
}

unsigned bioscom(int cmd, char abyte, int port) {
  pc::Machine& m = machine();
  m.call();
  // Through an unsigned byte, so that a signed char does not extend its sign: -29 goes on as 227.
  return m.bioscom(cmd, static_cast<std::uint8_t>(abyte), port);
}

void delay(unsigned milliseconds) {
  pc::Machine& m = machine();
  m.call();
  m.delay(milliseconds);
}

int dos_system(const char* command) {
  pc::Machine& m = machine();
  m.call();
  return m.system(command);
}

void dos_exit(int code) {
  pc::Machine& m = machine();
  m.call();
  m.exit(code);
}

void dos_exit_saying(int code, const char* line) {
  pc::Machine& m = machine();
  m.call();
  m.exit(code, line);
}

FILE* dos_fcreate(const char* name) {
  pc::Machine& m = machine();
  m.call();
  return m.create_file(name);
}

int dos_commit(FILE* file) {
  pc::Machine& m = machine();
  m.call();
  return m.edge().commit_file(file) ? 0 : -1;
}

// Gives 1 while the name still names the created file. Otherwise 0, with the new name in `kept`,
// or with `kept` empty and errno set.
int dos_fcheck(const char* name, char* kept, size_t size) {
  pc::Machine& m = machine();
  m.call();
  std::string where;
  int error = 0;
  const bool same = m.check_file(name, where, error);
  // With size 0 nothing is written to `kept`, and size - 1 would wrap round to a huge length.
  if (size > 0) {
    // A longer name is cut to leave room for the terminator: 11 characters with size 8 copy 7, and
    // the zero goes in kept[7].
    const std::size_t n = std::min(where.size(), size - 1);
    std::memcpy(kept, where.data(), n);
    kept[n] = '\0';
  }
  // Tested on the full name, not the cut copy. errno is left alone on success and when the file
  // was kept under a new name.
  if (!same && where.empty()) errno = error;
  return same ? 1 : 0;
}

uint32_t dos_capture_limit() {
  pc::Machine& m = machine();
  m.call();
  return m.capture_limit();
}
