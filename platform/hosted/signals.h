// The signals that end the program or resize its terminal, turned into
// flags that the main flow acts on. A handler only sets a flag and writes
// one byte to a pipe, so that a poll in progress wakes up; restoring the
// terminal and leaving happen outside it, where that is safe.
#pragma once

namespace hosted {

class SignalWatch {
 public:
  // Creates the wake-up pipe; handlers are installed by install(). There is
  // one watch per process, as signal handlers are.
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Installs the handlers of SIGTERM, SIGHUP, SIGINT, SIGQUIT and SIGWINCH
  // (after curses has installed its own, which it replaces), and of SIGCHLD,
  // which only wakes a wait for a child program.
  void install();
  // Puts back the handlers found before install().
  void uninstall();

  // Readable after a signal came; drain() empties it.
  int fd() const { return read_fd_; }
  void drain();

  // The first signal that asked the program to end, or 0.
  int ending() const;
  // Whether a signal asked for something not yet done: to end, or a resize
  // not yet taken.
  bool pending() const;
  // Whether the terminal was resized since the last call.
  bool take_resize();
  // While a child program runs in the foreground, SIGINT and SIGQUIT from its
  // terminal are the child's to take, as the shell's own system() does.
  void set_child_in_foreground(bool on);

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool installed_ = false;
};

}  // namespace hosted
