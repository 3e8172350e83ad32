#include "platform/hosted/hosted_edge.h"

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

#include "platform/files/create_file.h"
#include "platform/hosted/rescue/rescue.h"
#include "platform/hosted/shell/child.h"

namespace hosted {
namespace {

timespec monotonic() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// Where the kernel gives no process descriptor, a child is looked at this often.
constexpr pc::Micros kChildPollInterval = 20'000;

// A brief wait (host::kBriefWait) leaves the signal pipe out of its poll: a
// signal cuts any poll short all the same (ppoll is never restarted), and
// one that came just before the wait is acted on when it ends.
using host::kBriefWait;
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

HostedEdge::HostedEdge() : HostedEdge(std::make_unique<Terminal>()) {}

HostedEdge::HostedEdge(std::unique_ptr<host::Screen> screen)
    : host::HostEdge(std::move(screen), {.key_latency = kKeyLatency, .polling_slack = host::kPollingSlack}),
      start_(monotonic()),
      terminal_(dynamic_cast<Terminal*>(&this->screen())),
      edit_(EditCommand::from_environment()),
      capture_(std::make_unique<files::CaptureFile>()) {}

HostedEdge::~HostedEdge() = default;

void HostedEdge::taken() {
  // After curses: its own handlers are not safe in a signal and it ignores
  // SIGHUP, which leaves a program spinning on a dead terminal.
  signals_.install();
}

pc::Micros HostedEdge::now() {
  const timespec t = monotonic();
  const auto ns = (static_cast<std::int64_t>(t.tv_sec) - start_.tv_sec) * 1'000'000'000 +
                  (t.tv_nsec - start_.tv_nsec);
  return static_cast<pc::Micros>(ns / 1000);
}

void HostedEdge::charge(pc::Micros) { check_signals(); }

void HostedEdge::check_signals() {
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

void HostedEdge::after_signal() {
  signals_.drain();
  check_signals();
  if (signals_.take_resize()) handle_resize();
}

void HostedEdge::wait(pc::Micros deadline) {
  check_signals();
  const pc::Micros t = now();
  pc::Micros until = std::min(deadline, screen().keys_due());
  // A held-back draw ends the wait when it is due, unless the wait is a
  // brief one anyway: then it is drawn when the wait ends, instead of the
  // wait being cut in two.
  // Nor does it cut short a wait that may leave the machine behind, which
  // ends within host::kPollingSlack: the draw waits for it.
  if (const pc::Micros draw = display_.due(); draw < until && until - std::max(draw, t) >= kBriefWait && !behind())
    until = draw;

  // A child's end is seen on its process descriptor; where there is none,
  // through SIGCHLD, and a look this often.
  if (child_ && child_->fd() < 0) until = std::min(until, t + kChildPollInterval);

  poll_.start(t, until);
  const int signal_slot = poll_.add(signals_.fd(), POLLIN, child_ ? 0 : kBriefWait);
  const int terminal_slot =
      terminal_ != nullptr && watches_keys(t, until) ? poll_.add(Terminal::input(), POLLIN) : -1;
  if (child_ && child_->fd() >= 0) poll_.add(child_->fd(), POLLIN);
  for (PolledLine* line : lines_) poll_.add_line(*line, behind());

  const int n = poll_.poll();
  // A poll that ran out of time ended at `until`, as near as anything here
  // needs it (a look, a held-back draw): only a wait cut short reads the
  // clock again. The machine reads it after every wait in any case.
  const pc::Micros after = n == 0 ? std::max(t, poll_.until()) : now();
  for (PolledLine* line : lines_) line->wait_ended(after);
  // A signal may also have cut the poll short (EINTR) before its byte was
  // seen, or have come just before a wait that left the pipe out.
  if (n < 0 || poll_.revents(signal_slot) != 0 || (signal_slot < 0 && signals_.pending())) after_signal();
  if (n >= 0 && terminal_slot >= 0) {
    if (poll_.revents(terminal_slot) != 0) {
      read_keys();
    } else {
      looks_.looked(after);
    }
  }
  settle_keys();
  display_.catch_up(after);
}

bool HostedEdge::run_child(const char* command) {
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

bool HostedEdge::child_running() { return child_ && !child_->done(); }

host::ChildEnd HostedEdge::end_child() {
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

std::FILE* HostedEdge::make_file(const char* name) { return capture_->create(name); }

bool HostedEdge::check_made_file(const char* name, std::string& kept, int& error) {
  return capture_->check(name, kept, error);
}

bool HostedEdge::commit_file(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

void HostedEdge::given_back() { signals_.uninstall(); }

// Nothing more may end the program before it has gone all the way: a
// closed window sends a SIGHUP from the kernel and another from the shell,
// and the capture file is written out only by exit() itself.
void HostedEdge::leaving() { signals_.hold(); }

void HostedEdge::say_last(const std::string& line) { write_all(STDERR_FILENO, line + "\n"); }

}  // namespace hosted
