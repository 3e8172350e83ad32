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
#include <string>

#include "platform/files/create_file.h"
#include "platform/hosted/shell/child.h"
#include "platform/hosted/terminal/last_screen.h"
#include "platform/machine/console.h"
#include "platform/machine/keyboard.h"

namespace hosted {
namespace {

timespec monotonic() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// Where the kernel gives no process descriptor, a child is looked at this often.
constexpr pc::Micros kChildPollInterval = 20'000;

// A wait shorter than this is brief (the program's delay(1) loop). It
// leaves the signal pipe out of its poll: a signal cuts any poll short all
// the same (ppoll is never restarted), and one that came just before the
// wait is acted on when it ends. A longer wait polls the terminal always,
// and sees a key at once.
constexpr pc::Micros kBriefWait = 4'000;
// A brief wait polls the terminal only once the last look at it is this
// old: in a run of them a key is seen within this, well inside a frame of
// the display, and only one wait in sixteen pays for the terminal's poll.
constexpr pc::Micros kKeyLook = 16'000;
// Taking keys without a wait (kbhit, and every wait's start) looks at the
// terminal itself only once the last look is this old: the brief waits
// look often enough.
constexpr pc::Micros kKeyLatency = 2 * kKeyLook;

// The terminal's width now (it may have changed while a child ran).
int terminal_columns() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return pc::TextConsole::kColumns;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The status a shell gives a command it could not find (127) or not run
// (126).
bool not_started(int status) { return status == 126 || status == 127; }
// The status a shell gives a command that a signal ended.
bool ended_by_signal(int status) { return status > 128 && status < 128 + NSIG; }

}  // namespace

HostedEdge::HostedEdge()
    : start_(monotonic()),
      decoder_(cp850_),
      screen_(cp850_),
      display_(screen_),
      edit_(EditCommand::from_environment()) {}

HostedEdge::~HostedEdge() = default;

void HostedEdge::start() {
  // What a crash puts back: the terminal as it was found.
  if (termios found{}; tcgetattr(STDIN_FILENO, &found) == 0) keep_settings(STDIN_FILENO, found);
  screen_.start();
  set_screen_taken(STDOUT_FILENO, true);
  // After curses: its own handlers are not safe in a signal and it ignores
  // SIGHUP, which leaves a program spinning on a dead terminal.
  signals_.install();
  started_ = true;
  reading_terminal_ = true;
  if (!screen_.fits()) {
    display_.hide();
    screen_.show_too_small();
    too_small_ = true;
  }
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
  leave(128 + sig, sig == SIGHUP ? Leaving::kTerminalMayBeGone : Leaving::kNormally);
}

void HostedEdge::after_signal() {
  signals_.drain();
  check_signals();
  if (signals_.take_resize()) handle_resize();
}

void HostedEdge::handle_resize() {
  if (!started_ || !screen_.active()) return;
  screen_.update_size();
  too_small_ = !screen_.fits();
  if (!too_small_) {
    screen_.clear();
    display_.show(now());
    if (display_.console() == nullptr) screen_.flush();
  } else {
    display_.hide();
    screen_.show_too_small();
  }
}

void HostedEdge::wait(pc::Micros deadline) {
  check_signals();
  const pc::Micros t = now();
  pc::Micros until = std::min(deadline, decoder_.deadline());
  // A held-back draw ends the wait when it is due, unless the wait is a
  // brief one anyway: then it is drawn when the wait ends, instead of the
  // wait being cut in two.
  if (const pc::Micros draw = display_.due(); draw < until && until - std::max(draw, t) >= kBriefWait)
    until = draw;

  // A child's end is seen on its process descriptor; where there is none,
  // through SIGCHLD, and a look this often.
  if (child_ && child_->fd() < 0) until = std::min(until, t + kChildPollInterval);

  poll_.start(t, until);
  const int signal_slot = poll_.add(signals_.fd(), POLLIN, child_ ? 0 : kBriefWait);
  const int terminal_slot =
      reading_terminal_ ? poll_.add(STDIN_FILENO, POLLIN, looks_.looked_within(t, kKeyLook) ? kBriefWait : 0)
                        : -1;
  if (child_ && child_->fd() >= 0) poll_.add(child_->fd(), POLLIN);
  for (PolledLine* line : lines_) poll_.add_line(*line);

  const int n = poll_.poll();
  // A poll that ran out of time ended at `until`, as near as anything here
  // needs it (a look, a held-back draw): only a wait cut short reads the
  // clock again. The machine reads it after every wait in any case.
  const pc::Micros after = n == 0 ? std::max(t, until) : now();
  // A signal may also have cut the poll short (EINTR) before its byte was
  // seen, or have come just before a wait that left the pipe out.
  if (n < 0 || poll_.revents(signal_slot) != 0 || (signal_slot < 0 && signals_.pending())) after_signal();
  if (n >= 0 && terminal_slot >= 0) {
    if (poll_.revents(terminal_slot) != 0) {
      read_terminal(true);
    } else {
      looks_.looked(after);
    }
  }
  settle_keys();
  display_.catch_up(after);
}

void HostedEdge::read_terminal(bool reported) {
  std::uint8_t buffer[256];
  for (bool ready = reported;; ready = false) {
    // The terminal is read only once a poll has said it has something: it
    // is the shell's too, and stays blocking.
    if (!ready) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int found = poll(&p, 1, 0);
      if (found == 0) looks_.looked(now());
      if (found <= 0 || p.revents == 0) return;
    }
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      const pc::Micros t = now();
      decoded_.clear();
      decoder_.feed(std::span(buffer, static_cast<std::size_t>(n)), t, decoded_);
      type_keys(decoded_);
      // A read that got less than it asked for took all there was: as
      // good as a poll that then found nothing.
      if (static_cast<std::size_t>(n) < sizeof buffer) {
        looks_.looked(t);
        return;
      }
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // End of file or EIO: the terminal hung up. Reading it again would only
    // give the same forever.
    leave(128 + SIGHUP, Leaving::kTerminalGone);
  }
}

void HostedEdge::settle_keys() {
  if (decoder_.deadline() == pc::kNever || now() < decoder_.deadline()) return;
  // An ESC settles as a key only once all the terminal has sent is read:
  // the rest of its sequence may be there.
  if (reading_terminal_) read_terminal(false);
  decoded_.clear();
  decoder_.expire(now(), decoded_);
  type_keys(decoded_);
}

void HostedEdge::type_keys(std::span<const std::uint8_t> codes) {
  if (too_small_) {
    if (!codes.empty()) dropped_ = true;
    return;
  }
  if (typed_.type(codes) > 0) dropped_ = true;
}

void HostedEdge::beep_if_dropped() {
  if (!dropped_) return;
  dropped_ = false;
  if (started_ && screen_.active()) screen_.ring_bell();
}


void HostedEdge::pump_keys(pc::KeyBuffer& keys) {
  check_signals();
  if (reading_terminal_ && looks_.ask([this] { return now(); }, kKeyLatency)) read_terminal(false);
  settle_keys();
  if (keys.take_all(typed_) > 0) dropped_ = true;
  beep_if_dropped();
}

void HostedEdge::present(const pc::TextConsole& console, bool complete) {
  check_signals();
  if (display_.current(console, complete)) return;  // the common case: costs two compares
  display_.present(console, complete, now());
}

bool HostedEdge::start_child(const char* command) {
  check_signals();
  // The child has the terminal to itself: this program stops reading it and
  // leaves it in its normal mode; it takes it back and redraws after.
  had_screen_ = started_ && screen_.active();
  reading_terminal_ = false;
  looks_.forget();
  display_.hide();
  if (had_screen_) {
    screen_.suspend();
    set_screen_taken(STDOUT_FILENO, false);
  }
  std::fflush(stdout);
  // From here the terminal is in its normal mode: a Ctrl-C is meant for the
  // child, even before it has started.
  signals_.set_child_in_foreground(true);
  // The child gets the terminal's foreground where this program has it.
  const bool foreground = had_screen_ && tcgetpgrp(STDIN_FILENO) == getpgrp();
  const std::string script = edit_.script(command);
  forwarded_ = 0;
  child_ = std::make_unique<Child>(script.c_str(), edit_.child_path(), foreground);
  signals_.set_child_in_foreground(true, child_->group());  // now with its group
  return child_->started();
}

bool HostedEdge::child_done() {
  check_signals();
  return !child_ || child_->done();
}

int HostedEdge::finish_child() {
  // As the C library's system(): -1 when no command could be run at all (a
  // child that could not even be made has the status 127 too).
  const int status = child_ ? child_->status() : 127;
  child_.reset();
  signals_.set_child_in_foreground(false);
  // Asked to end while the child ran: leave from here, with the terminal
  // still in its normal mode.
  check_signals();
  if (had_screen_) {
    // A full-screen program killed by a signal had no chance to switch off
    // what it turned on (mouse reports, the keypad's mode, its screen).
    if (ended_by_signal(status)) reset_terminal_modes(STDOUT_FILENO);
    screen_.resume();
    set_screen_taken(STDOUT_FILENO, true);
    signals_.take_resize();  // the size is read afresh below in any case
    reading_terminal_ = true;
    handle_resize();
    had_screen_ = false;
  }
  return not_started(status) ? -1 : status;
}

void HostedEdge::terminate(int code) { leave(code, Leaving::kNormally); }

std::FILE* HostedEdge::create_file(const char* name) { return files::create_regular(name); }

void HostedEdge::restore_terminal() {
  if (started_ && screen_.active()) screen_.suspend();
  set_screen_taken(STDOUT_FILENO, false);
  signals_.uninstall();
}

void HostedEdge::leave(int code, Leaving how) {
  // Nothing more may end the program before it has gone all the way: a
  // closed window sends a SIGHUP from the kernel and another from the shell,
  // and the capture file is written out only by exit() itself.
  signals_.hold();
  // The terminal's open file is shared with the shell that started us: a
  // flag changed on it must be put back before we go.
  const int stdout_flags = fcntl(STDOUT_FILENO, F_GETFL);
  if (started_ && how != Leaving::kTerminalGone) {
    if (how == Leaving::kTerminalMayBeGone && stdout_flags >= 0) {
      // A hang-up: nothing may block on a terminal that may be gone.
      fcntl(STDOUT_FILENO, F_SETFL, stdout_flags | O_NONBLOCK);
    }
    screen_.suspend();
    // endwin went back to the normal screen, where the terminal shows what
    // was there before: put the last screen there, as the PC leaves it.
    if (how == Leaving::kNormally && display_.console() != nullptr) {
      write_all(STDOUT_FILENO, last_screen_text(display_.console()->memory(), cp850_,
                                                screen_.depth(), terminal_columns()));
    }
  }
  if (how == Leaving::kTerminalGone) screen_.abandon();
  if (stdout_flags >= 0) fcntl(STDOUT_FILENO, F_SETFL, stdout_flags);
  // Below the last screen, on a terminal that is ours no more.
  if (!said_at_exit_.empty()) write_all(STDERR_FILENO, said_at_exit_ + "\n");
  std::exit(code);
}

}  // namespace hosted
