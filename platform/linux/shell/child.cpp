#include "platform/linux/shell/child.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/linux/rescue/rescue.h"

namespace linux_host {
namespace {

// Makes `group` the terminal's foreground. A process outside the foreground
// that does this is sent SIGTTOU, so it is blocked meanwhile.
void set_foreground(pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(STDIN_FILENO, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

Child::Child(const char* command, const std::string& path, bool give_terminal) {
  // What the child's processes leave behind when the shell ends before them
  // comes to this program, not to init: the whole group can be waited for.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_ = fork();
  if (pid_ == 0) {
    child_defaults();
    setpgid(0, 0);
    if (give_terminal) set_foreground(getpid());
    if (!path.empty()) setenv("PATH", path.c_str(), 1);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) {
    done_ = true;
    return;
  }
  // Both sides set the group, so that it is in place whichever runs first.
  setpgid(pid_, pid_);
  if (give_terminal) {
    set_foreground(pid_);
    has_terminal_ = true;
  }
#ifdef SYS_pidfd_open
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
#endif
}

Child::~Child() {
  if (pidfd_ >= 0) close(pidfd_);
  // A child is always waited for before its owner goes; should it not be,
  // it is reaped here rather than left a zombie.
  if (pid_ > 0 && !done_) {
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  take_terminal_back();
}

void Child::take_terminal_back() {
  if (!has_terminal_) return;
  set_foreground(getpgrp());
  has_terminal_ = false;
}

bool Child::done() {
  if (done_) return true;
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(-pid_, &st, WNOHANG | WUNTRACED);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing of the group is left
    }
    if (WIFSTOPPED(st)) {
      kill(-pid_, SIGCONT);
      continue;
    }
    if (r != pid_) continue;  // a process the shell started, and left behind
    if (WIFEXITED(st)) {
      status_ = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      status_ = 128 + WTERMSIG(st);
    }
    // The shell is gone; what it left in the group may be the editor itself
    // (a wrapper that started it in the background): the terminal stays
    // theirs until the last of them ends.
    if (pidfd_ >= 0) {
      close(pidfd_);
      pidfd_ = -1;
    }
  }
  done_ = true;
  take_terminal_back();
  return true;
}

void Child::signal(int sig) const {
  if (pid_ <= 0 || done_) return;
  if (kill(-pid_, sig) != 0) kill(pid_, sig);
}

}  // namespace linux_host
