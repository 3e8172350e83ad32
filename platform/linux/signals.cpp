#include "platform/linux/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace linux_host {
namespace {

// What a signal handler may touch: flags of sig_atomic_t and the write end
// of the pipe. They live here because handlers receive no context.
volatile std::sig_atomic_t g_ending = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_child_in_foreground = 0;
volatile std::sig_atomic_t g_child_group = 0;
volatile std::sig_atomic_t g_wake_fd = -1;

// Asked to end: the main flow leaves in order.
constexpr std::array kEnding = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL};
// Not to end: a resize, and a child that ended or stopped.
constexpr std::array kWaking = {SIGWINCH, SIGCHLD};
// A crash: given back and died of on the spot.
constexpr std::array kCrash = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// A failed write, not an end: kIgnoredSignals.
constexpr auto& kIgnored = kIgnoredSignals;

constexpr std::size_t kHandled = kEnding.size() + kWaking.size() + kCrash.size() + kIgnored.size();
constexpr std::array<int, kHandled> kAll = [] {
  std::array<int, kHandled> all{};
  std::size_t i = 0;
  for (int s : kEnding) all[i++] = s;
  for (int s : kWaking) all[i++] = s;
  for (int s : kCrash) all[i++] = s;
  for (int s : kIgnored) all[i++] = s;
  return all;
}();
std::array<struct sigaction, kHandled> g_previous{};
// The ending signals that the process was started with ignored (nohup, a
// job in the background of a script): they stay ignored, as the caller
// asked. Noted when the watch is made, before curses puts handlers of its
// own on some of them.
sigset_t g_ignored_at_start;

// A stack of its own for the crash handler: a stack overflow is a crash too.
alignas(16) char g_crash_stack[64 * 1024];

extern "C" void on_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (sig == SIGCHLD) {
    // A child ended or stopped: only the wake-up below.
  } else if (sig == SIGWINCH) {
    g_resized = 1;
  } else if ((sig == SIGINT || sig == SIGQUIT) && g_child_in_foreground && info != nullptr &&
             info->si_code == SI_KERNEL) {
    // Typed at the child's terminal: it is the child's. One sent to this
    // program (kill) asks it to end, as at any other time.
  } else if (g_ending == 0) {
    g_ending = sig;
  }
  if (g_wake_fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] ssize_t n = write(g_wake_fd, &byte, 1);
  }
  errno = saved_errno;
}

// Only calls that are safe in a signal handler. The handler was installed
// with SA_RESETHAND: the signal, raised again, is delivered as it returns and
// ends the process by its default action (a fault that was not raised but
// hit comes back at once as the same instruction runs again).
extern "C" void on_crash(int sig) {
  int child_group = 0;
  if (g_child_in_foreground) {
    // The terminal is the child's and in its normal mode: leave it alone,
    // and hang the child up, as a terminal that went away would.
    child_group = g_child_group > 0 ? static_cast<int>(g_child_group) : -1;
    if (g_child_group > 0) kill(-g_child_group, SIGHUP);
  }
  give_back(child_group);
  raise(sig);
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
  sigemptyset(&g_ignored_at_start);
  for (int sig : kEnding) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) sigaddset(&g_ignored_at_start, sig);
  }
}

SignalWatch::~SignalWatch() {
  uninstall();
  g_wake_fd = -1;
  close(read_fd_);
  close(write_fd_);
}

void SignalWatch::install() {
  if (installed_) return;
  stack_t stack{};
  stack.ss_sp = g_crash_stack;
  stack.ss_size = sizeof g_crash_stack;
  sigaltstack(&stack, nullptr);

  struct sigaction flag {};
  flag.sa_sigaction = on_signal;
  sigemptyset(&flag.sa_mask);
  for (int sig : kEnding) sigaddset(&flag.sa_mask, sig);
  for (int sig : kWaking) sigaddset(&flag.sa_mask, sig);
  flag.sa_flags = SA_RESTART | SA_SIGINFO;

  struct sigaction crash {};
  crash.sa_handler = on_crash;
  sigfillset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND | SA_ONSTACK;

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);

  // In the order of kAll, whose order uninstall() follows.
  std::size_t i = 0;
  auto take = [&i](int sig, const struct sigaction& action) { sigaction(sig, &action, &g_previous[i++]); };
  for (int sig : kEnding) take(sig, sigismember(&g_ignored_at_start, sig) ? ignore : flag);
  for (int sig : kWaking) take(sig, flag);
  for (int sig : kCrash) take(sig, crash);
  for (int sig : kIgnored) take(sig, ignore);
  installed_ = true;
}

void SignalWatch::uninstall() {
  if (!installed_) return;
  for (std::size_t i = 0; i < kAll.size(); ++i) sigaction(kAll[i], &g_previous[i], nullptr);
  installed_ = false;
}

void SignalWatch::hold() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) sigaddset(&set, sig);
  for (int sig : kWaking) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void SignalWatch::drain() {
  char buffer[64];
  while (read(read_fd_, buffer, sizeof buffer) > 0) {
  }
}

int SignalWatch::ending() const { return g_ending; }

bool SignalWatch::ignored_at_start(int sig) { return sigismember(&g_ignored_at_start, sig) == 1; }

bool SignalWatch::pending() const { return g_ending != 0 || g_resized != 0; }

bool SignalWatch::take_resize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

void SignalWatch::set_child_in_foreground(bool on, int group) {
  g_child_group = on ? group : 0;
  g_child_in_foreground = on ? 1 : 0;
}

}  // namespace linux_host
