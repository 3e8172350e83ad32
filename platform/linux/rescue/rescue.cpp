/*
 * Holds terminal settings in fixed slots, so that give_back can restore them from a signal handler
 * without allocating or locking. A slot whose descriptor is -1 is free, and the settings in it
 * mean nothing.
 */
#include "platform/linux/rescue/rescue.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace linux_host {
namespace {

struct KeptSettings {
  std::atomic<int> fd{-1};
  termios settings{};
};
std::array<KeptSettings, 8> g_kept;
std::atomic<int> g_screen_fd{-1};

constexpr std::string_view kModeResets =
    "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l"  // mouse reports
    "\x1b[?1l\x1b>"                                                       // keypad
    "\x1b[0m\x1b[?25h"                                                    // colours, cursor
    "\x1b[?1049l";                                                        // alternate screen

}  // namespace

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 also ends the loop, which could otherwise spin without progress.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Forgetting first keeps a descriptor from filling two slots; with all eight taken, nothing is
// kept for it.
void keep_settings(int fd, const termios& settings) {
  forget_settings(fd);
  for (KeptSettings& kept : g_kept) {
    if (kept.fd.load() >= 0) continue;
    kept.settings = settings;
    kept.fd.store(fd);
    return;
  }
}

void forget_settings(int fd) {
  for (KeptSettings& kept : g_kept) {
    if (kept.fd.load() == fd) kept.fd.store(-1);
  }
}

void set_screen_taken(int fd, bool taken) { g_screen_fd.store(taken ? fd : -1); }

void reset_terminal_modes(int fd) { write_all(fd, kModeResets); }

void give_back(int child_group) {
  if (child_group == 0) {
    if (const int fd = g_screen_fd.load(); fd >= 0) reset_terminal_modes(fd);
  }
  for (KeptSettings& kept : g_kept) {
    const int fd = kept.fd.load();
    if (fd < 0) continue;
    // On a serial line that is not the controlling terminal tcgetpgrp gives -1, which matches no
    // positive group, so its settings are still put back.
    if (child_group > 0 && tcgetpgrp(fd) == child_group) continue;
    // SIGTTOU is blocked while a handler runs: a program in the background
    // of its terminal still puts the settings back.
    tcsetattr(fd, TCSANOW, &kept.settings);
  }
}

void child_defaults() {
  // Ignored signals and the blocked mask both survive exec, so the new program would otherwise
  // inherit them.
  for (int sig : kIgnoredSignals) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace linux_host
