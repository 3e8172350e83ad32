// The signals that end the program or resize its terminal.
//
// Those that ask the program to end (SIGTERM, SIGHUP, SIGINT, SIGQUIT, and
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, whose
// default would end it on the spot) are turned into flags that the main
// flow acts on: a handler only sets a flag and writes one byte to a pipe, so
// that a poll in progress wakes up; restoring the terminal, flushing the
// files and leaving happen outside it, where that is safe.
//
// One of those that the process was started with ignored (nohup ignores
// SIGHUP, a script's background job SIGINT and SIGQUIT) stays ignored.
//
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) cannot
// go back to the main flow: its handler gives back from where it is what can
// be given back with calls that are safe in a signal (rescue.h: the settings
// of the terminal and of every device, the terminal's screen modes) and then
// dies of the same signal.
//
// SIGPIPE and SIGXFSZ are ignored: a write to a pipe with no reader fails
// with EPIPE, and a write past the file-size limit with EFBIG, and either is
// a failed write like a full disk, told where the write is made. Child
// programs start with both back at their defaults (child_defaults()).
#pragma once

#include "platform/linux/rescue/rescue.h"

namespace linux_host {

class SignalWatch {
 public:
  // Creates the wake-up pipe; handlers are installed by install(). There is
  // one watch per process, as signal handlers are.
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Installs the handlers (after curses has installed its own, which they
  // replace), and that of SIGCHLD, which only wakes a wait for a child.
  void install();
  // Puts back the handlers found before install().
  void uninstall();
  // On the way out: every signal that would end the program or wake it
  // waits, blocked, for good. However many more come, and in whatever order,
  // none ends the process before what it leaves is in order (the files
  // flushed, the terminal and the devices put back); a crash still goes to
  // its handler.
  void hold();

  // Readable after a signal came; drain() empties it.
  int fd() const { return read_fd_; }
  void drain();

  // The first signal that asked the program to end, or 0.
  int ending() const;
  // Whether the ending signal `sig` was ignored when the watch was made,
  // and so is left ignored.
  static bool ignored_at_start(int sig);
  // Whether a signal asked for something not yet done: to end, or a resize
  // not yet taken.
  bool pending() const;
  // Whether the terminal was resized since the last call.
  bool take_resize();
  // While a child program runs in the foreground, SIGINT and SIGQUIT typed at
  // its terminal are the child's to take, as the shell's own system() does
  // (one sent by another program still asks this one to end); a crash
  // meanwhile leaves the terminal to it and hangs its group up.
  void set_child_in_foreground(bool on, int group = 0);

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool installed_ = false;
};

}  // namespace linux_host
