// The descriptors of one wait: what each was found ready for, a fresh start
// for each wait, and a signal that cuts the wait short. Which descriptors a
// wait leaves out is the edge's rule (tests/host/edge_test.cpp).
#include "platform/linux/wait_set.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace linux_host {
namespace {

using host::Source;
using host::Woke;
using pc::Micros;

// A pipe whose read end stands for a line's device.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }
  void put(char c) const { ASSERT_EQ(::write(fds_[1], &c, 1), 1); }

 private:
  int fds_[2];
};

TEST(WaitSet, SaysWhichDescriptorsAreReadyForWhatTheyAreWatchedFor) {
  const struct {
    const char* name;
    bool data;         // a byte waits on the reading end
    bool for_writing;  // the writing end is watched too (a pipe has room)
    Woke woke;
  } cases[] = {
      {"nothing came: the wait runs to its end", false, false, Woke::kTimedOut},
      {"a byte came", true, false, Woke::kReady},
      {"room to write", false, true, Woke::kReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe device;
    if (c.data) device.put('x');
    WaitSet set;
    set.start(1'000'000, 1'000'000 + 20'000);
    const int reading = set.add({.os = device.reader()});
    const int writing = c.for_writing ? set.add({.os = device.writer(), .for_ = Source::For::kWriting}) : -1;
    EXPECT_EQ(set.events(reading), POLLIN);
    if (writing >= 0) {
      EXPECT_EQ(set.events(writing), POLLOUT);
    }

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(set.wait(), c.woke);
    if (c.woke == Woke::kTimedOut) {
      EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
    }
    EXPECT_EQ(set.ready(reading), c.data);
    EXPECT_EQ(set.ready(writing), c.for_writing);
    EXPECT_FALSE(set.ready(-1));
    char got = 0;
    EXPECT_EQ(::read(device.reader(), &got, 1), c.data ? 1 : -1) << "the wait took nothing from the device";
  }
}

TEST(WaitSet, EachWaitStartsAfresh) {
  Pipe terminal;
  terminal.put('k');
  WaitSet set;
  set.start(0, 1'000);
  const int slot = set.add({.os = terminal.reader()});
  EXPECT_EQ(set.wait(), Woke::kReady);
  EXPECT_TRUE(set.ready(slot));

  set.start(0, 10'000);
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.ready(-1));
}

extern "C" void on_alarm(int) {}

TEST(WaitSet, ASignalCutsAWaitShortWithOrWithoutDescriptors) {
  // As the program's handlers are installed: with SA_RESTART, which a wait
  // must not honour.
  struct sigaction action {}, previous{};
  action.sa_handler = on_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  for (const bool with_descriptor : {false, true}) {
    SCOPED_TRACE(with_descriptor ? "a descriptor polled" : "nothing to poll");
    Pipe quiet;
    WaitSet set;
    set.start(0, 5'000'000);
    const int slot = with_descriptor ? set.add({.os = quiet.reader()}) : -1;
    itimerval in_20ms{};
    in_20ms.it_value.tv_usec = 20'000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &in_20ms, nullptr), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(set.wait(), Woke::kCutShort);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_FALSE(set.ready(slot)) << "a cut-short wait saw nothing";
  }
  sigaction(SIGALRM, &previous, nullptr);
}

}  // namespace
}  // namespace linux_host
