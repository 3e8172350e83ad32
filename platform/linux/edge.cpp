#include "platform/linux/edge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/files/capture_file.h"
#include "platform/linux/last_words.h"
#include "platform/linux/shell/child.h"
#include "platform/linux/terminal/terminal.h"

namespace linux_host {
namespace {

timespec monotonic() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// Where the kernel gives no process descriptor, a child is looked at this often.
constexpr pc::Micros kChildPollInterval = 20'000;

// Taking keys without a wait (kbhit, and every wait's start) looks at the
// terminal itself only once the last look is this old: the brief waits
// poll it every host::kKeyLook.
constexpr pc::Micros kKeyLatency = 2 * host::kKeyLook;

// The status a shell gives a command it could not find (127) or not run
// (126).
bool not_started(int status) { return status == 126 || status == 127; }
// The status a shell gives a command that a signal ended.
bool ended_by_signal(int status) { return status > 128 && status < 128 + NSIG; }

}  // namespace

LinuxEdge::LinuxEdge() : LinuxEdge(std::make_unique<Terminal>()) {}

LinuxEdge::LinuxEdge(std::unique_ptr<host::Screen> screen)
    : host::HostEdge(std::move(screen), std::make_unique<WaitSet>(), std::make_unique<files::CaptureFile>(),
                     {.key_latency = kKeyLatency}),
      start_(monotonic()),
      edit_(EditCommand::from_environment()) {}

LinuxEdge::~LinuxEdge() = default;

void LinuxEdge::taken() {
  // After curses: its own handlers are not safe in a signal and it ignores
  // SIGHUP, which leaves a program spinning on a dead terminal.
  signals_.install();
}

pc::Micros LinuxEdge::now() {
  const timespec t = monotonic();
  const auto ns = (static_cast<std::int64_t>(t.tv_sec) - start_.tv_sec) * 1'000'000'000 +
                  (t.tv_nsec - start_.tv_nsec);
  return static_cast<pc::Micros>(ns / 1000);
}

void LinuxEdge::charge(pc::Micros) { check_signals(); }

void LinuxEdge::check_signals() {
  const int sig = signals_.ending();
  if (sig == 0) return;
  if (child_) {
    // Asked to end while the child runs: pass it on to all of the child,
    // and end once it is gone (it has the terminal until then). A hang-up
    // is passed on as it came; any other reason to end as SIGTERM, the
    // request every editor takes to end.
    if (forwarded_ == 0) {
      forwarded_ = sig == SIGHUP ? SIGHUP : SIGTERM;
      child_->signal(forwarded_);
    }
    return;
  }
  const char* name = sigabbrev_np(sig);
  end_from_outside(128 + sig, std::string("ended by ") + (name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(sig)),
                   sig == SIGHUP ? host::Leaving::kMayBeGone : host::Leaving::kNormally);
}

void LinuxEdge::after_signal() {
  signals_.drain();
  check_signals();
  if (signals_.take_resize()) handle_resize();
}

pc::Micros LinuxEdge::wait_limit(pc::Micros t, pc::Micros until) {
  // A child's end is seen on its process descriptor; where there is none,
  // through SIGCHLD, and a look this often.
  return child_ && child_->fd() < 0 ? std::min(until, t + kChildPollInterval) : until;
}

void LinuxEdge::add_sources(host::WaitSet& set, const WaitPlan& plan) {
  // A brief wait leaves the signal pipe out: a signal cuts any poll short
  // all the same (ppoll is never restarted), and one that came just before
  // the wait is acted on when it ends.
  signal_slot_ = !plan.brief || child_ ? set.add({.os = signals_.fd()}) : -1;
  if (child_ && child_->fd() >= 0) set.add({.os = child_->fd()});
}

void LinuxEdge::after_wait(const host::WaitSet& set, host::Woke woke) {
  // A signal may also have cut the poll short (EINTR) before its byte was
  // seen, or have come just before a wait that left the pipe out.
  if (woke == host::Woke::kCutShort || set.ready(signal_slot_) || (signal_slot_ < 0 && signals_.pending()))
    after_signal();
}

bool LinuxEdge::run_child(const char* command) {
  // From here the terminal is in its normal mode: a Ctrl-C is meant for the
  // child, even before it has started.
  signals_.set_child_in_foreground(true);
  // The child gets the terminal's foreground where this program has it.
  const bool foreground = had_screen() && tcgetpgrp(STDIN_FILENO) == getpgrp();
  const std::string script = edit_.script(command);
  forwarded_ = 0;
  child_ = std::make_unique<Child>(script.c_str(), edit_.child_path(), foreground);
  signals_.set_child_in_foreground(true, child_->group());  // now with its group
  return child_->started();
}

bool LinuxEdge::child_running() { return child_ && !child_->done(); }

host::ChildEnd LinuxEdge::end_child() {
  // As the C library's system(): -1 when no command could be run at all (a
  // child that could not even be made has the status 127 too).
  const int status = child_ ? child_->status() : 127;
  child_.reset();
  signals_.set_child_in_foreground(false);
  // Asked to end while the child ran: leave from here, with the terminal
  // still in its normal mode.
  check_signals();
  signals_.take_resize();  // the size is read afresh as the terminal is taken back
  return {.status = not_started(status) ? -1 : status, .killed = ended_by_signal(status)};
}

void LinuxEdge::given_back() { signals_.uninstall(); }

// Nothing more may end the program before it has gone all the way: a
// closed window sends a SIGHUP from the kernel and another from the shell,
// and the capture file is written out only by exit() itself.
void LinuxEdge::leaving() { signals_.hold(); }

void LinuxEdge::say_last(const std::string& line) { linux_host::say_last(line); }

}  // namespace linux_host
