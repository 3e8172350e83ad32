// A crash, in a process of its own: what it must give back before it dies,
// and that it dies of the signal, not of anything else.
#include "platform/hosted/signals.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "../serial/pty.h"

namespace hosted {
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

}  // namespace
}  // namespace hosted
