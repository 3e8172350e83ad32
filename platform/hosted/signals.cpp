/*
 * Six signals become process-wide flags plus a wake-up byte in a pipe. The handler sets a flag and
 * writes the byte; a poll on the read end returns, and the main flow drains the pipe, then looks
 * at the flags. The pipe is made before install() lets a handler run, and the ending flag is never
 * cleared.
 */
#include "platform/hosted/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace hosted {
namespace {

// What a signal handler may touch: flags of sig_atomic_t and the write end
// of the pipe. They live here because handlers receive no context.
volatile std::sig_atomic_t g_ending = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_child_in_foreground = 0;
volatile std::sig_atomic_t g_wake_fd = -1;

constexpr std::array<int, 6> kSignals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGCHLD};
// Entry i is the action found for kSignals[i], so both loops must use the same index.
std::array<struct sigaction, kSignals.size()> g_previous{};

extern "C" void on_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGCHLD) {
    // A child ended or stopped: only the wake-up below.
  } else if (sig == SIGWINCH) {
    g_resized = 1;
  } else if ((sig == SIGINT || sig == SIGQUIT) && g_child_in_foreground) {
    // Typed at the child: it is the child's.
  } else if (g_ending == 0) {
    g_ending = sig;
  }
  if (g_wake_fd >= 0) {
    const char byte = 0;
    // A full pipe fails this write without loss: its unread bytes already wake the poll.
    [[maybe_unused]] ssize_t n = write(g_wake_fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

SignalWatch::SignalWatch() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  g_wake_fd = write_fd_;
}

SignalWatch::~SignalWatch() {
  // Handlers go before the pipe, or a late signal could write to a closed or reused descriptor.
  uninstall();
  g_wake_fd = -1;
  close(read_fd_);
  close(write_fd_);
}

void SignalWatch::install() {
  if (installed_) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // With all six blocked, no other handler cuts between the test and the setting of g_ending.
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
  installed_ = true;
}

void SignalWatch::uninstall() {
  if (!installed_) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  installed_ = false;
}

void SignalWatch::drain() {
  char buffer[64];
  // The read end is non-blocking, so an empty pipe gives -1 and ends the loop.
  while (read(read_fd_, buffer, sizeof buffer) > 0) {
  }
}

int SignalWatch::ending() const { return g_ending; }

bool SignalWatch::pending() const { return g_ending != 0 || g_resized != 0; }

bool SignalWatch::take_resize() {
  if (!g_resized) return false;
  // Cleared before the caller acts, so a resize arriving meanwhile is reported next time.
  g_resized = 0;
  return true;
}

void SignalWatch::set_child_in_foreground(bool on) { g_child_in_foreground = on ? 1 : 0; }

}  // namespace hosted
