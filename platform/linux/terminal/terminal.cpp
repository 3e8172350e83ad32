#include "platform/linux/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>

#include "platform/linux/rescue/rescue.h"
#include "platform/linux/terminal/last_screen.h"
#include "platform/machine/text_console.h"

namespace linux_host {
namespace {

// The terminal's width now (it may have changed while a child ran).
int terminal_columns() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return pc::TextConsole::kColumns;
}

}  // namespace

Terminal::Terminal() : decoder_(cp850_), screen_(cp850_) {}

int Terminal::input() { return STDIN_FILENO; }

void Terminal::start() {
  // What a crash puts back: the terminal as it was found.
  if (termios found{}; tcgetattr(STDIN_FILENO, &found) == 0) keep_settings(STDIN_FILENO, found);
  screen_.start();
  set_screen_taken(STDOUT_FILENO, true);
}

bool Terminal::read(pc::Micros now, host::ScreenEvents& events) {
  std::uint8_t buffer[256];
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready <= 0 || p.revents == 0) return true;
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      decoded_.clear();
      decoder_.feed(std::span(buffer, static_cast<std::size_t>(n)), now, decoded_);
      events.typed(decoded_);
      // A read that got less than it asked for took all there was: as good
      // as a poll that then found nothing.
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return false;
  }
}

void Terminal::settle(pc::Micros now, host::ScreenEvents& events) {
  decoded_.clear();
  decoder_.expire(now, decoded_);
  events.typed(decoded_);
}

void Terminal::suspend() {
  screen_.suspend();
  set_screen_taken(STDOUT_FILENO, false);
}

void Terminal::resume(bool child_killed) {
  // A full-screen program killed by a signal had no chance to switch off
  // what it turned on (mouse reports, the keypad's mode, its screen).
  if (child_killed) reset_terminal_modes(STDOUT_FILENO);
  screen_.resume();
  set_screen_taken(STDOUT_FILENO, true);
}

void Terminal::leave(const std::uint8_t* memory, host::Leaving how) {
  // The terminal's open file is shared with the shell that started us: a
  // flag changed on it must be put back before we go.
  const int stdout_flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (how != host::Leaving::kGone) {
    if (how == host::Leaving::kMayBeGone && stdout_flags >= 0) {
      // A hang-up: nothing may block on a terminal that may be gone.
      fcntl(STDOUT_FILENO, F_SETFL, stdout_flags | O_NONBLOCK);
    }
    screen_.suspend();
    // endwin went back to the normal screen, where the terminal shows what
    // was there before: put the last screen there, as the PC leaves it.
    if (how == host::Leaving::kNormally && memory != nullptr) {
      write_all(STDOUT_FILENO, last_screen_text(memory, cp850_, screen_.depth(), terminal_columns()));
    }
  } else {
    screen_.abandon();
  }
  if (stdout_flags >= 0) fcntl(STDOUT_FILENO, F_SETFL, stdout_flags);
}

}  // namespace linux_host
