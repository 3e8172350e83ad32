// The Linux edge asked to end: by a signal while the screen is the
// program's, and while a child program runs. Each case in a process of its
// own, since the edge ends it.
#include "platform/linux/edge.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace linux_host {
namespace {

namespace fs = std::filesystem;

// A screen that only tells, on a pipe, how the program left it.
class LeftScreen final : public host::Screen {
 public:
  explicit LeftScreen(int told) : told_(told) {}
  void start() override { active_ = true; }
  bool active() const override { return active_; }
  void update_size() override {}
  bool fits() const override { return true; }
  void show_too_small() override {}
  void clear() override {}
  void ring_bell() override {}
  void put(int, int, std::uint8_t, std::uint8_t) override {}
  void place_cursor(int, int) override {}
  void flush() override {}
  bool read(pc::Micros, host::ScreenEvents&) override { return true; }
  void suspend() override { active_ = false; }
  void resume(bool) override { active_ = true; }
  void leave(const std::uint8_t*, host::Leaving how) override {
    const char c = static_cast<char>('0' + static_cast<int>(how));
    [[maybe_unused]] ssize_t n = ::write(told_, &c, 1);
    active_ = false;
  }

 private:
  int told_;
  bool active_ = false;
};

struct Ended {
  int status = -1;      // the process's exit status
  char left = 0;        // how it left its screen ('0' + host::Leaving), 0 if it did not
};

// `body` runs in a child process on an edge that has started; the edge is
// expected to end that process.
Ended in_child(const std::function<void(LinuxEdge&)>& body) {
  int told[2];
  if (::pipe(told) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(told[0]);
    LinuxEdge edge(std::make_unique<LeftScreen>(told[1]));
    edge.start();
    body(edge);
    ::_exit(99);  // the edge did not end the process
  }
  ::close(told[1]);
  Ended e;
  if (::read(told[0], &e.left, 1) != 1) e.left = 0;
  ::close(told[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 200 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  return e;
}

char as_told(host::Leaving how) { return static_cast<char>('0' + static_cast<int>(how)); }

// A hang-up may have taken the terminal: the last screen is not written as
// if it were there. Any other end leaves it in view.
TEST(HostedEdgeEnding, AHangUpLeavesTheScreenAsOneThatMayBeGone) {
  const struct {
    int sig;
    host::Leaving how;
  } cases[] = {
      {SIGHUP, host::Leaving::kMayBeGone},
      {SIGTERM, host::Leaving::kNormally},
      {SIGINT, host::Leaving::kNormally},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.sig));
    const Ended e = in_child([&c](LinuxEdge& edge) {
      ::raise(c.sig);
      edge.wait(edge.now() + 2'000'000);
    });
    EXPECT_EQ(e.status, 128 + c.sig);
    EXPECT_EQ(e.left, as_told(c.how));
  }
}

// Asked to end while the child runs: the child's group is told, a hang-up
// as a hang-up (an editor saves its buffer on one), anything else as
// SIGTERM; the program ends once the child has, with its own status.
TEST(HostedEdgeEnding, TheChildIsToldAHangUpAsOne) {
  const struct {
    int sig;
    const char* child_got;
  } cases[] = {
      {SIGHUP, "HUP"},
      {SIGTERM, "TERM"},
      {SIGINT, "TERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.sig));
    char dir_pattern[] = "/tmp/leitmemf-edge-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_pattern), nullptr);
    const fs::path dir = dir_pattern;
    const std::string got = (dir / "got").string(), ready = (dir / "ready").string();
    const std::string command = "exec 2>/dev/null; trap 'echo HUP > " + got + "; exit 0' HUP; trap 'echo TERM > " + got +
                                "; exit 0' TERM; echo > " + ready + "; while :; do sleep 0.02; done";
    const Ended e = in_child([&](LinuxEdge& edge) {
      if (!edge.start_child(command.c_str())) ::_exit(98);
      for (int i = 0; i < 500 && !fs::exists(ready); ++i) edge.wait(edge.now() + 10'000);
      ::raise(c.sig);
      for (int i = 0; i < 500 && !edge.child_done(); ++i) edge.wait(edge.now() + 10'000);
      edge.finish_child();
    });
    EXPECT_EQ(e.status, 128 + c.sig);
    std::ifstream in(got);
    std::string word;
    in >> word;
    EXPECT_EQ(word, c.child_got);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace linux_host
