// A child program: a command line run through /bin/sh, watched without
// blocking, so that the caller can go on serving the serial lines while it
// runs.
//
// The child runs in a process group of its own. Given the terminal, it is
// made the terminal's foreground group for as long as it runs, as a shell
// with job control does: keys such as Ctrl-C signal the child alone, and a
// signal passed on with signal() reaches every process of the child (the
// shell and the editor it started), not the shell only. The child has ended
// once its whole group has: an editor that a wrapper started in the
// background and left behind is waited for too.
#pragma once

#include <sys/types.h>

#include <string>

namespace linux_host {

class Child {
 public:
  // Starts /bin/sh -c `command`. A non-empty `path` becomes the child's PATH.
  // With `give_terminal`, the child becomes the foreground of the terminal on
  // standard input until it ends.
  Child(const char* command, const std::string& path, bool give_terminal = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Readable once the shell has ended; -1 where the kernel gives no process
  // descriptor, or once the shell is gone and processes it started are left,
  // and the caller then polls with a short timeout. (A child that stops or
  // ends is also seen through SIGCHLD.)
  int fd() const { return pidfd_; }
  // Whether the child has ended: the shell and every process of its group,
  // all reaped (the terminal is taken back then). A child that was stopped
  // (Ctrl-Z in the editor) is continued: the program waits for it to end
  // and nothing else takes the terminal.
  bool done();
  // The shell's status as a shell gives it: the exit code, or 128 and the
  // signal.
  int status() const { return status_; }
  // The child's process group.
  pid_t group() const { return pid_; }
  // Signals every process of the child.
  void signal(int sig) const;

 private:
  void take_terminal_back();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int status_ = 127;
  bool done_ = false;
  bool has_terminal_ = false;
};

}  // namespace linux_host
