// The descriptors of one wait: which a wait leaves out, and what each line
// is told of its descriptor afterwards.
#include "platform/linux/wait_set.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "serial/fake_polled_line.h"

namespace linux_host {
namespace {

using pc::Micros;
using serial_test::FakePolledLine;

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
  void put(char c) const { ASSERT_EQ(::write(fds_[1], &c, 1), 1); }

 private:
  int fds_[2];
};

struct WaitCase {
  const char* name;
  Micros span;     // how long the wait may last (kNever: no limit)
  Micros quiet;    // what the line can do without its descriptor for
  bool data;       // bytes are waiting on the descriptor
  bool polled;     // the wait watches the descriptor
};

TEST(PollSet, LeavesOutWhatALineCanDoWithoutAndTellsTheLine) {
  const WaitCase cases[] = {
      {"a brief wait leaves a quiet line out, bytes or not", 1'000, 2'083, true, false},
      {"a wait as long as the line's quiet watches it", 2'083, 2'083, true, true},
      {"a longer wait watches it and sees the bytes", 50'000, 2'083, true, true},
      {"a longer wait finds nothing where nothing came", 3'000, 2'083, false, true},
      {"a wait without a limit watches every line", pc::kNever, 2'083, true, true},
      {"a line without quiet is in every wait", 0, 0, false, true},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe device;
    if (c.data) device.put('x');
    FakePolledLine line({device.reader(), POLLIN, c.quiet});

    PollSet set;
    const Micros now = 1'000'000;
    set.start(now, c.span == pc::kNever ? pc::kNever : now + c.span);
    set.add_line(line);
    EXPECT_EQ(set.size(), c.polled ? 1u : 0u);

    const auto before = std::chrono::steady_clock::now();
    const int n = set.poll();
    const auto waited = std::chrono::steady_clock::now() - before;

    EXPECT_EQ(line.left_out, !c.polled);
    EXPECT_EQ(line.reported.has_value(), c.polled) << "told of a poll it was not in";
    if (!c.polled) {
      EXPECT_EQ(n, 0);
      // Left out, the bytes did not end the wait: it ran to its end.
      EXPECT_GE(waited, std::chrono::microseconds(c.span));
    } else if (c.data) {
      EXPECT_EQ(n, 1);
      EXPECT_EQ(line.reported.value_or(0) & POLLIN, POLLIN);
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(line.reported, short{0}) << "a poll that found nothing says so";
    }
    char c2 = 0;
    EXPECT_EQ(::read(device.reader(), &c2, 1), c.data ? 1 : -1) << "the wait took nothing from the device";
  }
}

TEST(PollSet, TheEdgesOwnDescriptorsHaveSlotsOnlyWhenPolled) {
  Pipe signal_pipe, terminal;
  terminal.put('k');
  PollSet set;
  set.start(0, 1'000);
  const int brief = set.add(signal_pipe.reader(), POLLIN, 4'000);
  const int always = set.add(terminal.reader(), POLLIN);
  EXPECT_EQ(brief, -1);
  ASSERT_GE(always, 0);
  EXPECT_EQ(set.poll(), 1);
  EXPECT_EQ(set.revents(always) & POLLIN, POLLIN);
  EXPECT_EQ(set.revents(brief), 0) << "a left-out descriptor reports nothing";

  // The next wait starts afresh.
  set.start(0, 10'000);
  EXPECT_EQ(set.size(), 0u);
  EXPECT_GE(set.add(signal_pipe.reader(), POLLIN, 4'000), 0);
}

extern "C" void on_alarm(int) {}

TEST(PollSet, ASignalCutsAWaitShortWithOrWithoutDescriptors) {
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
    FakePolledLine line({quiet.reader(), POLLIN, 0});
    PollSet set;
    set.start(0, 5'000'000);
    if (with_descriptor) set.add_line(line);
    itimerval in_20ms{};
    in_20ms.it_value.tv_usec = 20'000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &in_20ms, nullptr), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(set.poll(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_EQ(line.left_out, with_descriptor) << "a line must not take a cut-short poll for a look";
    EXPECT_FALSE(line.reported.has_value());
  }
  sigaction(SIGALRM, &previous, nullptr);
}

}  // namespace
}  // namespace linux_host
