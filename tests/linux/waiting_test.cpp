// Waiting on a host serial line: brief waits (the program's delay(1) loop)
// leave the device to the kernel and the line looks at it on its own
// schedule; longer waits poll it. Whatever the waits, every byte arrives,
// in order, and flow control holds.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../machine/open_com1.h"
#include "serial/pty.h"
#include "platform/linux/edge.h"
#include "platform/linux/serial/serial_port.h"
#include "platform/machine/machine.h"

namespace linux_host {
namespace {

using pc::Micros;
using serial_test::Pty;

std::unique_ptr<host::HostLine> open_line(const Pty& pty) {
  std::string error;
  auto line = open_serial_line(pty.path(), error);
  if (!line) throw std::runtime_error(error);
  return line;
}

// --- the line's looks, with the edge's waits -------------------------------------

class LineLooks : public ::testing::Test {
 protected:
  void SetUp() override {
    line->set_outputs(true, true, 0);
    edge.watch(*line);
  }

  // One wait of the Linux edge, `span` long, the line's times being the
  // test's (from `now`). Gives the line's quiet: the shortest wait that
  // watches its device.
  Micros wait(Micros, Micros span) {
    const Micros quiet = line->wait_request().quiet;
    edge.wait(edge.now() + span);
    return quiet;
  }
  // Takes from the line as the UART does, as long as it gives.
  std::string take(Micros now) {
    std::string got;
    std::uint8_t buf[16];
    while (int n = line->receive(buf, 16, now)) got.append(buf, buf + n);
    return got;
  }

  Pty pty;
  std::unique_ptr<host::HostLine> line = open_line(pty);
  LinuxEdge edge;
};

TEST_F(LineLooks, BytesOfABriefWaitWaitInTheKernelUntilTheNextLook) {
  EXPECT_EQ(take(0), "");  // a look that found nothing
  pty.write("hello");
  const Micros quiet = wait(100, 1'000);
  // At 9600 baud a delay(1) is brief for the line: the bytes did not end it.
  ASSERT_GT(quiet, 1'000u);
  EXPECT_EQ(take(1'100), "") << "read before a look was due";
  EXPECT_EQ(line->next_event(1'100), quiet) << "the line must ask for its next look";
  wait(1'100, 500);
  EXPECT_EQ(take(quiet), "hello");
}

TEST_F(LineLooks, APollThatFoundNothingStandsForAReadUntilTheNextLook) {
  EXPECT_EQ(take(0), "");
  const Micros quiet = wait(0, 5'000);  // long enough to be polled: nothing there
  pty.write("ab");                       // comes after the poll
  EXPECT_EQ(take(5'000), "");
  EXPECT_LE(line->next_event(5'000), 5'000 + quiet) << "the bytes would wait for a long wait";
  EXPECT_EQ(take(5'000 + quiet), "ab");
  // A long wait with bytes there sees them, and they are read at once after.
  pty.write("cd");
  wait(10'000, 50'000);
  EXPECT_EQ(take(10'001), "cd");
}

TEST_F(LineLooks, BytesAWaitFoundAreNoReasonToWakeAgainUntilTheLineIsRead) {
  EXPECT_EQ(take(0), "");
  pty.write("xy");
  const Micros quiet = wait(0, 50'000);  // polled: ends at once, the bytes there
  // No receive since (a child program runs, and the machine looks at the
  // line only when its look is due): another poll would end at once again.
  EXPECT_EQ(serial_test::poll_events(*line), 0) << "the wait would spin until the line's next look";
  EXPECT_EQ(line->wake_event(10), quiet) << "the wait must end for the look";
  EXPECT_EQ(take(quiet), "xy");
  EXPECT_EQ(serial_test::poll_events(*line), POLLIN) << "read, the device is watched again";
}

TEST_F(LineLooks, AStreamFasterThanTheLooksIsWatchedInBriefWaitsUntilItPauses) {
  // A far end that sends without pacing (a pseudo-terminal): a read finds
  // more than a FIFO's worth. Brief waits then watch the device, or each
  // would sit out its span with the stream held up behind it.
  pty.write(std::string(200, 'S'));
  EXPECT_EQ(take(0), std::string(200, 'S'));
  pty.write("tail");
  EXPECT_EQ(wait(10, 1'000), 0u) << "a brief wait must watch a fast stream";
  EXPECT_EQ(take(20), "tail") << "the wait saw the bytes: they are read at once";
  // A small read ends the stream: brief waits leave the device out again.
  EXPECT_GT(wait(30, 1'000), 1'000u);
  // So does a wait that watched the device and saw nothing come.
  pty.write(std::string(200, 'T'));
  wait(40, 50'000);
  EXPECT_EQ(take(50), std::string(200, 'T'));
  EXPECT_EQ(wait(60, 1'000), 0u);
  EXPECT_EQ(take(1'060), "");
  EXPECT_GT(wait(1'100, 1'000), 1'000u) << "a watched wait that saw nothing ends the stream";
}

// --- the machine waiting on the Linux edge ------------------------------------------

// The machine of the Linux program, its terminal not taken, with COM1 on a
// pseudo-terminal and opened the way the program opens it: FIFO at 14,
// receive interrupt, a handler that empties the UART into `got`.
class HostedWaiting : public ::testing::Test {
 protected:
  void SetUp() override {
    auto line = open_line(pty);
    edge.watch(*line);
    machine.attach(0, std::move(line));
    pc::set_machine(&machine);
    got.clear();
    pc_test::open_com1(machine, handler);
  }
  void TearDown() override { pc::set_machine(nullptr); }

  static void handler() {
    pc::Machine& m = pc::machine();
    while (m.in(0x3FD) & 0x01) got.push_back(static_cast<char>(m.in(0x3F8)));
    m.out(0x20, 0x20);
  }
  // delay(1) after delay(1), as the program polls its ring, until `want`
  // bytes are in or `seconds` have passed.
  void poll_ring(std::size_t want, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.size() < want && std::chrono::steady_clock::now() < end) machine.delay(1);
  }

  static std::string pattern(std::size_t n, std::size_t from = 0) {
    std::string s;
    for (std::size_t i = from; i < from + n; ++i) s.push_back(static_cast<char>('0' + i % 75));
    return s;
  }

  Pty pty;
  LinuxEdge edge;
  pc::Machine machine{edge};
  static inline std::string got;
};

TEST_F(HostedWaiting, AStreamAtThePrintersPaceArrivesWholeAndInOrder) {
  // One byte a millisecond, about 9600 baud, and then a burst far larger
  // than the FIFO and the line's read.
  const std::string slow = pattern(300), burst = pattern(6000, 300);
  std::thread printer([&] {
    for (char c : slow) {
      pty.write(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::size_t done = 0;
    while (done < burst.size()) {
      const ssize_t n = ::write(pty.master(), burst.data() + done, burst.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      pollfd p{pty.master(), POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  });
  poll_ring(slow.size() + burst.size(), 20);
  printer.join();
  EXPECT_EQ(got, slow + burst);
}

TEST_F(HostedWaiting, WhatComesWhileAChildRunsIsTakenInOrder) {
  const std::string text = pattern(200);
  std::thread printer([&] {
    for (char c : text) {
      pty.write(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(machine.system("sleep 0.5"), 0);
  const std::size_t during = got.size();
  printer.join();
  poll_ring(text.size());
  EXPECT_GT(during, 0u) << "the line was not served while the child ran";
  EXPECT_EQ(got, text);
}

// The child's process descriptor is in the wait: its end wakes a wait with
// no deadline, and nothing else (no timer, no poll of its state) does. Where
// the kernel gives no process descriptors the edge falls back to a short
// poll interval, which this test cannot tell apart.
TEST(HostedChild, ItsEndWakesAWaitWithNoDeadline) {
  const int probe = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (probe < 0) GTEST_SKIP() << "no process descriptors on this kernel";
  close(probe);
  LinuxEdge edge;
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(edge.start_child("sleep 0.3"));
  EXPECT_FALSE(edge.child_done());
  edge.wait(pc::kNever);
  EXPECT_TRUE(edge.child_done()) << "the wait ended before the child did";
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
  EXPECT_EQ(edge.finish_child(), 0);

  ASSERT_TRUE(edge.start_child("exit 3"));
  while (!edge.child_done()) edge.wait(pc::kNever);
  EXPECT_EQ(edge.finish_child(), 3);
  ASSERT_TRUE(edge.start_child("no-such-command-anywhere 2>/dev/null"));
  while (!edge.child_done()) edge.wait(pc::kNever);
  EXPECT_EQ(edge.finish_child(), -1) << "a command the shell could not find";
  // An editor without its execute bit: the shell cannot run it (126).
  char pattern[] = "/tmp/leitmemf-editor-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(edge.start_child((std::string(pattern) + " leitmemf.txt 2>/dev/null").c_str()));
  while (!edge.child_done()) edge.wait(pc::kNever);
  EXPECT_EQ(edge.finish_child(), -1) << "a command the shell could not run";
  unlink(pattern);
}

TEST_F(HostedWaiting, DtrDownHoldsTheLineBackThroughBriefAndLongWaits) {
  machine.out(0x3FC, 0x0A);  // DTR down: the program holds the printer off
  const std::string text = pattern(500);
  pty.write(text);
  for (int i = 0; i < 30; ++i) machine.delay(1);
  machine.delay(50);
  EXPECT_EQ(got, "") << "taken while held off";
  machine.out(0x3FC, 0x0B);
  poll_ring(text.size());
  EXPECT_EQ(got, text);
}

}  // namespace
}  // namespace linux_host
