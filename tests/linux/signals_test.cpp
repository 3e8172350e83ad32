// A crash, in a process of its own: what it must give back before it dies,
// and that it dies of the signal, not of anything else.
#include "platform/linux/signals.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/pty.h"

namespace linux_host {
namespace {


struct CrashCase {
  const char* name;
  void (*crash)();
  int signal;
  // A fault the sanitizers catch themselves, before any signal handler of
  // the program: with them built in, their report is what ends the process.
  bool sanitized = false;
};

int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;
volatile int g_seven = 7;  // not 1: 1 / x compiles to no division at all
volatile int g_never = -1;

[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == g_never) return 0;
  return recurse(depth + 1) + frame[0];
}

const CrashCase kCrashes[] = {
    {"null_pointer_write", [] { *g_nowhere = 1; }, SIGSEGV, true},
    {"stack_overflow", [] { recurse(0); }, SIGSEGV},
    {"division_by_zero", [] { g_zero = g_seven / g_zero; }, SIGFPE, true},
    {"abort", [] { std::abort(); }, SIGABRT},
    {"raised_bus_error", [] { raise(SIGBUS); }, SIGBUS},
};

class Crash : public testing::TestWithParam<CrashCase> {};

TEST_P(Crash, GivesBackWhatItCanThenDiesOfTheSignal) {
#ifdef __SANITIZE_ADDRESS__
  if (GetParam().sanitized) GTEST_SKIP() << "the sanitizers take this fault before the program's handler";
#endif
  serial_test::Pty device;
  const termios found = device.slave_settings();
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit no_core{0, 0};  // the crash is meant: no core file of it
    setrlimit(RLIMIT_CORE, &no_core);
    close(screen[0]);
    SignalWatch watch;
    watch.install();
    // The program's state at the crash: the device raw, the screen taken.
    const int line = open(device.path().c_str(), O_RDWR | O_NOCTTY);
    keep_settings(line, found);
    termios raw = found;
    cfmakeraw(&raw);
    tcsetattr(line, TCSANOW, &raw);
    set_screen_taken(screen[1], true);
    GetParam().crash();
    _exit(0);
  }
  close(screen[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);

  const termios after = device.slave_settings();
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  std::string written;
  char buffer[512];
  for (ssize_t n; (n = read(screen[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
  close(screen[0]);
  EXPECT_NE(written.find("\x1b[?1049l"), std::string::npos);  // the alternate screen left
  EXPECT_NE(written.find("\x1b[?1000l"), std::string::npos);  // mouse reports off
  EXPECT_NE(written.find("\x1b[?25h"), std::string::npos);    // the cursor shown
}

INSTANTIATE_TEST_SUITE_P(Kinds, Crash, testing::ValuesIn(kCrashes),
                         [](const testing::TestParamInfo<CrashCase>& p) { return p.param.name; });

// Each signal that asks the program to end, raised at a process that watches
// them: it is a flag and a byte on the pipe, and the process lives on to act
// on it. One left out of the handled set would end the process at once.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                                  SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL};

// In a child: `body` runs with a watch installed, and its result is the
// child's exit status. The parent gets that status, or a failure if the
// child died of a signal.
template <typename Body>
void in_child(Body body) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SignalWatch watch;
    watch.install();
    _exit(body(watch));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Whether the watch's pipe has a byte, within seconds. A signal that comes
// while the poll waits cuts it short, as it would the program's.
bool woken(const SignalWatch& watch) {
  pollfd p{watch.fd(), POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, 2000)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

class Ending : public testing::TestWithParam<int> {};

TEST_P(Ending, IsAFlagAndAWakeUpNotAnEnd) {
  const int sig = GetParam();
  in_child([sig](SignalWatch& watch) {
    raise(sig);
    if (watch.ending() != sig) return 1;
    return woken(watch) ? 0 : 2;
  });
}

TEST_P(Ending, TheFirstIsKeptWhateverComesAfter) {
  const int sig = GetParam();
  in_child([sig](SignalWatch& watch) {
    raise(sig);
    raise(sig == SIGTERM ? SIGHUP : SIGTERM);
    return watch.ending() == sig ? 0 : 1;
  });
}

TEST_P(Ending, HeldOnTheWayOutHoweverManyCome) {
  const int sig = GetParam();
  in_child([sig](SignalWatch& watch) {
    watch.hold();
    // Even with the default handlers back: held, they never end the process.
    watch.uninstall();
    for (int i = 0; i < 3; ++i) raise(sig);
    raise(SIGHUP);
    raise(SIGTERM);
    return 0;
  });
}

// Ignored when the watch was made (nohup, a script's background job):
// still ignored once it is installed, and so no end; the others are
// watched as ever.
TEST_P(Ending, IgnoredAtStartStaysIgnored) {
  const int sig = GetParam();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(sig, SIG_IGN);
    SignalWatch watch;
    watch.install();
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    if (now.sa_handler != SIG_IGN || !SignalWatch::ignored_at_start(sig)) _exit(1);
    raise(sig);
    if (watch.ending() != 0) _exit(2);
    const int other = sig == SIGTERM ? SIGHUP : SIGTERM;
    raise(other);
    _exit(watch.ending() == other ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, Ending, testing::ValuesIn(kEndingSignals),
                         [](const testing::TestParamInfo<int>& p) { return std::string(sigabbrev_np(p.param)); });

// While a child program has the terminal, a Ctrl-C typed there is the
// child's; the same signal sent by another program asks this one to end.
TEST(ChildInForeground, TypedInterruptIsTheChildsSentOneEnds) {
  serial_test::Pty terminal;
  for (const bool child : {true, false}) {
    SCOPED_TRACE(child ? "a child in the foreground" : "no child");
    in_child([&terminal, child](SignalWatch& watch) {
      // A session of its own, with the pseudo-terminal as its terminal.
      if (setsid() < 0) return 10;
      const int fd = open(terminal.path().c_str(), O_RDWR);
      if (fd < 0) return 11;
      termios t{};
      tcgetattr(fd, &t);
      t.c_lflag |= ISIG;
      tcsetattr(fd, TCSANOW, &t);
      watch.set_child_in_foreground(child, 0);
      const char ctrl_c = 0x03;
      if (write(terminal.master(), &ctrl_c, 1) != 1) return 12;
      if (!woken(watch)) return 13;
      if (watch.ending() != (child ? 0 : SIGINT)) return 14;
      watch.drain();
      kill(getpid(), SIGINT);
      return watch.ending() == SIGINT ? 0 : 15;
    });
  }
}

}  // namespace
}  // namespace linux_host
