// A pseudo-terminal pair for tests of the host serial line: the master is
// the far end (the printer's side of the cable), the slave path is what the
// line opens. The pair keeps a slave descriptor of its own, never read, to
// look at the slave's settings the way `stty -F` would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/host_line.h"
#include "platform/linux/wait_set.h"

namespace serial_test {

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) < 0 || ::unlockpt(master_) < 0)
      throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no slave name");
    path_ = name;
    observer_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (observer_ < 0) throw std::runtime_error("cannot open the slave");
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
  }
  ~Pty() {
    close_master();
    if (observer_ >= 0) ::close(observer_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // The far end goes away: the slave is hung up.
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  termios slave_settings() const {
    termios t{};
    if (::tcgetattr(observer_, &t) < 0) throw std::runtime_error("cannot read the slave's settings");
    return t;
  }
  void set_slave_settings(const termios& t) const { ::tcsetattr(observer_, TCSANOW, &t); }

  // Writes until the kernel refuses more; gives how much it took.
  std::size_t write_until_full(std::vector<std::uint8_t>& written, std::size_t limit = 1 << 22) {
    std::uint8_t chunk[256];
    for (;;) {
      if (written.size() >= limit) return written.size();
      for (std::size_t i = 0; i < sizeof chunk; ++i)
        chunk[i] = static_cast<std::uint8_t>((written.size() + i) % 251);
      ssize_t n = ::write(master_, chunk, sizeof chunk);
      if (n <= 0) return written.size();
      written.insert(written.end(), chunk, chunk + n);
    }
  }
  void write(const std::string& s) const {
    if (::write(master_, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
      throw std::runtime_error("short write to the master");
  }
  // What the line sent, as far as it has arrived within `ms`.
  std::string read_master(std::size_t want, int ms = 2000) const {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      pollfd p{master_, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    return got;
  }

 private:
  int master_ = -1;
  int observer_ = -1;
  std::string path_;
};

// What a wait of the edge would watch the line's descriptor for now, as
// poll(2) events: POLLIN for bytes, POLLOUT for room; 0 where it stays out.
inline short poll_events(host::HostLine& line) {
  const host::HostLine::WaitRequest asked = line.wait_request();
  linux_host::WaitSet set;
  set.start(0, 0);
  line.watch(set, asked.bytes, asked.room);
  short events = 0;
  for (int i = 0; i < static_cast<int>(set.size()); ++i) events |= set.events(i);
  return events;
}

// Takes bytes from `line` the way the UART does (at most `room` at a time)
// until `want` have come or `ms` have passed, sleeping on what the line asks
// to be watched in between, and telling it what came, as the edge's wait
// does. `now` is the machine time handed to the line.
inline std::vector<std::uint8_t> receive_from(host::HostLine& line, std::size_t want, pc::Micros now,
                                              int ms = 3000, int room = 16) {
  std::vector<std::uint8_t> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t buf[64];
    int ask = std::min(room, static_cast<int>(want - got.size()));
    int n = line.receive(buf, ask, now);
    if (n > ask) throw std::logic_error("the line gave more than the FIFO had room for");
    if (n > 0) {
      got.insert(got.end(), buf, buf + n);
      continue;
    }
    const host::HostLine::WaitRequest asked = line.wait_request();
    linux_host::WaitSet set;
    set.start(0, 10'000);
    const int slot = line.watch(set, asked.bytes, asked.room);
    const host::Woke woke = set.wait();
    if (!asked.bytes) continue;
    if (woke == host::Woke::kCutShort) line.wait_left_out();
    else line.wait_saw(line.came(set, slot));
  }
  return got;
}

}  // namespace serial_test
