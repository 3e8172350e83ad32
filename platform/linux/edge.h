// The Linux edge of the hosted PC: the real clock, the user's terminal as screen and
// keyboard (drawn with ncursesw, keys read and decoded from the raw bytes),
// the real shell for child programs, and an exit that gives the terminal
// back with the last screen left in view.
//
// Waiting (host::HostEdge::wait) sleeps in ppoll(2) on the terminal, the
// serial lines, a signal pipe and a child program's process descriptor,
// never spins; a brief wait (a millisecond's delay) polls only what cannot
// wait for its end, so that a program polling in such delays wakes once a
// delay and no more. Signals that end the program (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT and the others of signals.h) and resizes are flags acted on
// in the main flow: every machine call passes through this edge, and each of
// its methods looks at them.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/edge.h"
#include "platform/host/screen.h"
#include "platform/linux/wait_set.h"
#include "platform/linux/shell/child.h"
#include "platform/linux/shell/edit_command.h"
#include "platform/linux/signals.h"

namespace linux_host {

// The Linux half of the hosted PC's edge; the half both OSes share is
// host::HostEdge.
class LinuxEdge final : public host::HostEdge {
 public:
  // The clock starts here; the terminal is not touched until start().
  LinuxEdge();
  // On another screen than the terminal (one that reads the screen and
  // types keys of its own): its keys come only as it says they are due.
  explicit LinuxEdge(std::unique_ptr<host::Screen> screen);
  ~LinuxEdge() override;

  pc::Micros now() override;
  void charge(pc::Micros us) override;

 private:
  // The child runs through /bin/sh in a process group of its own, the
  // terminal's foreground. Until it is finished, a signal asking this
  // program to end is passed on to the child's group (a hang-up as it came,
  // any other as SIGTERM) and acted on once it is gone. Its status is -1
  // when nothing could be started: no shell, or a command it could not
  // find or run (its status 127 or 126); else the shell's status.
  bool run_child(const char* command) override;
  bool child_running() override;
  host::ChildEnd end_child() override;
  void check() override { check_signals(); }
  // A child without a process descriptor is looked at on a timer.
  pc::Micros wait_limit(pc::Micros t, pc::Micros until) override;
  // The signal pipe (left out of a brief wait while no child runs), and a
  // child's process descriptor.
  void add_sources(host::WaitSet& set, const WaitPlan& plan) override;
  void after_wait(const host::WaitSet& set, host::Woke woke) override;
  void taken() override;
  void given_back() override;
  void leaving() override;
  void say_last(const std::string& line) override;

  void check_signals();
  void after_signal();

  timespec start_{};
  SignalWatch signals_;
  EditCommand edit_;
  int signal_slot_ = -1;  // the signal pipe in the wait under way
  // The child program from start_child to finish_child, and the signal
  // passed on to it (0: none yet).
  std::unique_ptr<Child> child_;
  int forwarded_ = 0;
};

}  // namespace linux_host
