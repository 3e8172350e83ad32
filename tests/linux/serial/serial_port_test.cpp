// The host serial line against pseudo-terminals: settings applied and given
// back, exclusive use, flow control without modem lines, and a device that
// vanishes and comes back.
#include "platform/linux/serial/serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pty.h"
#include "temp_dir.h"

namespace {

using serial_test::Pty;
using serial_test::receive_from;
using serial_test::TempDir;

constexpr pc::Micros kSecond = 1'000'000;

std::unique_ptr<host::HostLine> open_or_fail(const std::string& path,
                                       const linux_host::DeviceOwners& owners = linux_host::DeviceOwners{}) {
  std::string error;
  auto line = linux_host::open_serial_line(path, error, owners);
  EXPECT_NE(line, nullptr) << error;
  return line;
}

int open_descriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// --- the mapping of line settings to termios -----------------------------------

struct MappingCase {
  pc::LineSettings settings;
  speed_t speed;
  tcflag_t cflags;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
};

TEST(SerialLineSettings, MapToTermios) {
  const MappingCase cases[] = {
      {{9600, 8, 'N', 1}, B9600, CS8},
      {{2400, 7, 'E', 2}, B2400, CS7 | PARENB | CSTOPB},
      {{1200, 5, 'O', 1}, B1200, CS5 | PARENB | PARODD},
      {{110, 6, 'M', 1}, B110, CS6 | PARENB | PARODD | CMSPAR},
      {{300, 8, 'S', 2}, B300, CS8 | PARENB | CMSPAR | CSTOPB},
      {{115200, 8, 'N', 1}, B115200, CS8},
      // Divisors that give no rate of their own go to the nearest one.
      {{16457, 8, 'N', 1}, B19200, CS8},  // divisor 7
      {{1047, 8, 'N', 1}, B1200, CS8},    // divisor 110
  };
  for (const auto& c : cases) {
    termios t{};
    t.c_cflag = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL | CREAD;  // all set: must be cleared
    linux_host::to_termios(c.settings, t);
    SCOPED_TRACE(std::to_string(c.settings.baud) + " " + std::to_string(c.settings.data_bits) +
                 c.settings.parity + std::to_string(c.settings.stop_bits));
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflags);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD}) << "other flags are left alone";
  }
}

// --- on a pseudo-terminal --------------------------------------------------------

class SerialLineOnPty : public ::testing::Test {
 protected:
  Pty pty;
};

TEST_F(SerialLineOnPty, OpensRawAndAppliesTheUartSettings) {
  auto line = open_or_fail(pty.path());
  ASSERT_TRUE(line);
  termios t = pty.slave_settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  // 2400 7E2: the pseudo-terminal keeps the rate and the stop bits (it
  // forces 8 bits without parity; the mapping test covers those).
  line->configure({2400, 7, 'E', 2}, 0);
  t = pty.slave_settings();
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "still raw";

  line->configure({9600, 8, 'N', 1}, 0);
  t = pty.slave_settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST_F(SerialLineOnPty, GivesTheSettingsBackOnClose) {
  termios before = pty.slave_settings();
  cfsetspeed(&before, B4800);
  before.c_cflag |= CSTOPB;
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_iflag |= ICRNL | IXON;
  before.c_oflag |= OPOST;
  pty.set_slave_settings(before);
  before = pty.slave_settings();  // as the kernel keeps it

  {
    auto line = open_or_fail(pty.path());
    ASSERT_TRUE(line);
    line->configure({9600, 8, 'N', 1}, 0);
    termios during = pty.slave_settings();
    ASSERT_EQ(cfgetospeed(&during), B9600);
    ASSERT_EQ(during.c_lflag & ICANON, 0u);
  }
  termios after = pty.slave_settings();
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST_F(SerialLineOnPty, HasNoModemLinesSoReportsTheFarEndReady) {
  auto line = open_or_fail(pty.path());
  ASSERT_TRUE(line);
  line->set_outputs(true, true, 0);
  line->set_outputs(false, true, 10);
  pc::ModemInputs in = line->inputs(20);
  EXPECT_TRUE(in.cts);
  EXPECT_TRUE(in.dsr);
  EXPECT_TRUE(in.dcd);
  EXPECT_FALSE(in.ri);
}

TEST_F(SerialLineOnPty, DtrDownHoldsTheWriterOffAndNothingIsLost) {
  auto line = open_or_fail(pty.path());
  ASSERT_TRUE(line);
  line->set_outputs(true, true, 0);
  pty.write("abc");
  EXPECT_EQ(text(receive_from(*line, 3, 0)), "abc");

  // The ring is nearly full: the handler drops DTR. The far end fills the
  // kernel's buffer and is then pushed back, and the line reads nothing.
  line->set_outputs(false, true, 0);
  // The kernel moves bytes between its buffers on its own time, so the far
  // end writes until nothing more has gone in for a while.
  std::vector<std::uint8_t> written;
  for (int round = 0, still = 0; round < 200 && still < 5; ++round) {
    std::size_t before = written.size();
    pty.write_until_full(written);
    still = written.size() == before ? still + 1 : 0;
    ::poll(nullptr, 0, 2);
  }
  ASSERT_GT(written.size(), 1000u);
  for (int i = 0; i < 20; ++i) {
    std::uint8_t buf[16];
    ASSERT_EQ(line->receive(buf, 16, 0), 0) << "read with DTR down";
    EXPECT_EQ(serial_test::poll_events(*line), 0) << "would wake for bytes it must not read";
    EXPECT_EQ(line->next_event(0), pc::kNever);
    ::poll(nullptr, 0, 2);
  }
  std::uint8_t more = 0;
  EXPECT_LT(::write(pty.master(), &more, 1), 1) << "the writer was not pushed back";

  // DTR up: everything arrives, in order, a FIFO's room at a time.
  line->set_outputs(true, true, 0);
  std::vector<std::uint8_t> got = receive_from(*line, written.size(), 0, 5000, 5);
  EXPECT_EQ(got.size(), written.size());
  EXPECT_TRUE(got == written) << "bytes lost or out of order";
  std::vector<std::uint8_t> late = receive_from(*line, 1, 0, 50);
  EXPECT_TRUE(late.empty());
}

TEST_F(SerialLineOnPty, DoesNotWakeForBytesTheFifoCannotTake) {
  auto line = open_or_fail(pty.path());
  ASSERT_TRUE(line);
  line->set_outputs(true, true, 0);
  EXPECT_EQ(serial_test::poll_events(*line), POLLIN) << "an idle line sleeps until bytes come";

  // Exactly a FIFO's worth: it is full, the line's own buffer empty, and the
  // kernel holds more.
  pty.write(std::string(16, 'a'));
  ASSERT_EQ(text(receive_from(*line, 16, 0)), std::string(16, 'a'));
  pty.write(std::string(100, 'b'));
  ::poll(nullptr, 0, 20);
  EXPECT_EQ(serial_test::poll_events(*line), 0) << "would wake at once, for ever, while nobody drains the FIFO";

  // The program read the FIFO: the UART asks again, and the rest comes.
  EXPECT_EQ(text(receive_from(*line, 100, 0)), std::string(100, 'b'));
}

TEST_F(SerialLineOnPty, TransmitsAndIsPushedBackWhenTheFarEndDoesNotRead) {
  auto line = open_or_fail(pty.path());
  ASSERT_TRUE(line);
  ASSERT_TRUE(line->transmit(0x02, 0));
  ASSERT_TRUE(line->transmit(0x1B, 0));
  EXPECT_EQ(pty.read_master(2), "\x02\x1B");

  std::string sent;
  bool refused = false;
  for (int i = 0; i < (1 << 20) && !refused; ++i) {
    auto byte = static_cast<std::uint8_t>('A' + i % 26);
    if (line->transmit(byte, 0)) sent.push_back(static_cast<char>(byte));
    else refused = true;
  }
  ASSERT_TRUE(refused) << "the kernel's buffer never filled";
  // The line refused a byte: it watches for room on its own.
  EXPECT_NE(serial_test::poll_events(*line) & POLLOUT, 0);
  EXPECT_EQ(line->wait_request().quiet, 0u) << "a refused byte is watched for in every wait";

  EXPECT_EQ(pty.read_master(sent.size()), sent);
  EXPECT_TRUE(line->transmit('Z', 0)) << "room again once the far end read";
  EXPECT_EQ(serial_test::poll_events(*line) & POLLOUT, 0) << "a byte taken is no reason to wake for room";
}

TEST_F(SerialLineOnPty, IsUsedByOneProgramAtATime) {
  auto first = open_or_fail(pty.path());
  ASSERT_TRUE(first);
  std::string error;
  auto second = linux_host::open_serial_line(pty.path(), error);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error, pty.path() + ": is in use by another program");

  first.reset();
  auto third = linux_host::open_serial_line(pty.path(), error);
  EXPECT_NE(third, nullptr) << error;
}

// A port the operator did not name: the device is left alone (free for
// another program, its settings as found) until the program raises DTR, and
// given back, settings and lock, once DTR and OUT2 are both down.
TEST_F(SerialLineOnPty, AnUnnamedPortTakesItsDeviceOnlyWhileTurnedOn) {
  termios before = pty.slave_settings();
  before.c_lflag |= ICANON | ECHO;
  pty.set_slave_settings(before);
  before = pty.slave_settings();
  auto line = linux_host::serial_line_when_turned_on(pty.path());
  line->configure({2400, 8, 'N', 2}, 0);
  line->set_out2(true, 0);
  std::string error;
  EXPECT_NE(linux_host::open_serial_line(pty.path(), error), nullptr) << "taken before DTR: " << error;
  EXPECT_EQ(pty.slave_settings().c_lflag, before.c_lflag);

  line->set_outputs(true, true, 1000);
  const termios during = pty.slave_settings();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(cfgetospeed(&during), B2400) << "opened with the UART's settings";
  EXPECT_EQ(linux_host::open_serial_line(pty.path(), error), nullptr);
  ASSERT_EQ(::write(pty.master(), "ok", 2), 2);
  std::uint8_t buf[16];
  int n = 0;
  for (int i = 0; i < 200 && n == 0; ++i, ::usleep(1000)) n = line->receive(buf, 16, 2000 + i * 1000);
  EXPECT_EQ(std::string(buf, buf + n), "ok");

  line->set_outputs(false, true, 300'000);
  line->set_out2(false, 300'000);
  const termios after = pty.slave_settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_NE(linux_host::open_serial_line(pty.path(), error), nullptr) << "still held: " << error;
}

// Through the machine's own calls on its line: the receive handler drops DTR
// to hold the printer off while the port's OUT2 is up, and the port stays
// the program's; a line that lost the OUT2 on the way would give the device
// back there, for another program to take mid-reading.
TEST_F(SerialLineOnPty, ADefaultPortHeldOffByDtrIsStillHeldWhileOut2IsUp) {
  std::unique_ptr<pc::Line> line = linux_host::serial_line_when_turned_on(pty.path());
  line->set_outputs(true, true, 0);
  line->set_out2(true, 0);
  std::string error;
  ASSERT_EQ(linux_host::open_serial_line(pty.path(), error), nullptr) << "not taken at DTR";
  line->set_outputs(false, true, 1000);
  EXPECT_EQ(linux_host::open_serial_line(pty.path(), error), nullptr) << "given back with OUT2 up";
  EXPECT_EQ(error, pty.path() + ": is in use by another program");
  line->set_out2(false, 2000);
  EXPECT_NE(linux_host::open_serial_line(pty.path(), error), nullptr) << "still held: " << error;
}

TEST_F(SerialLineOnPty, HardwareFlowControlLeftOnByAnotherProgramIsOffWhileOpen) {
  termios before = pty.slave_settings();
  before.c_cflag |= CRTSCTS;
  pty.set_slave_settings(before);
  ASSERT_NE(pty.slave_settings().c_cflag & CRTSCTS, 0u) << "the pseudo-terminal does not keep CRTSCTS";
  {
    auto line = open_or_fail(pty.path());
    ASSERT_TRUE(line);
    EXPECT_EQ(pty.slave_settings().c_cflag & CRTSCTS, 0u) << "the kernel would hold bytes back on CTS";
    line->configure({2400, 7, 'E', 2}, 0);
    EXPECT_EQ(pty.slave_settings().c_cflag & CRTSCTS, 0u) << "a change of the UART's settings put it back";
  }
  EXPECT_NE(pty.slave_settings().c_cflag & CRTSCTS, 0u) << "not given back on close";
}

// What the line has read from the device but not handed to the UART is
// still the far end's: while DTR is down none of it goes over.
TEST_F(SerialLineOnPty, BytesAlreadyReadAreNotHandedOverWhileDtrIsDown) {
  auto line = open_or_fail(pty.path());
  ASSERT_TRUE(line);
  line->set_outputs(true, true, 0);
  std::string sent;
  for (int i = 0; i < 100; ++i) sent.push_back(static_cast<char>('0' + i % 64));
  pty.write(sent);
  ::poll(nullptr, 0, 20);
  // One FIFO's worth taken: the line read the rest in the same go.
  ASSERT_EQ(text(receive_from(*line, 16, 0)), sent.substr(0, 16));
  ASSERT_EQ(line->next_event(0), 0) << "the line holds no bytes already read";

  line->set_outputs(false, true, 0);
  for (int i = 0; i < 5; ++i) {
    std::uint8_t buf[16];
    EXPECT_EQ(line->receive(buf, 16, i * 1000), 0) << "handed over with DTR down";
    EXPECT_EQ(line->next_event(i * 1000), pc::kNever);
  }
  line->set_outputs(true, true, 10'000);
  EXPECT_EQ(line->next_event(10'000), 10'000) << "DTR is back: what was read is due at once";
  EXPECT_EQ(text(receive_from(*line, 84, 10'000)), sent.substr(16)) << "lost or out of order";
}

// --- the modem lines of a device that has them ---------------------------------------------

// A pseudo-terminal has no modem lines: here its descriptor answers the
// modem ioctls as a serial port's would, and every one is written down.
class FakeModem final : public linux_host::DeviceControl {
 public:
  struct Call {
    unsigned long request;
    int bits;
    bool operator==(const Call&) const = default;
  };
  int modem(int, unsigned long request, int& bits) override {
    if (request == TIOCMGET) {
      bits = inputs;
      return 0;
    }
    calls.push_back({request, bits});
    return 0;
  }
  int inputs = 0;  // what TIOCMGET gives
  std::vector<Call> calls;
};

std::string describe(const std::vector<FakeModem::Call>& calls) {
  std::string out;
  for (const auto& c : calls) {
    out += c.request == TIOCMBIS ? "set" : c.request == TIOCMBIC ? "clear" : "?";
    out += (c.bits & TIOCM_DTR) ? " DTR" : "";
    out += (c.bits & TIOCM_RTS) ? " RTS" : "";
    out += (c.bits & ~(TIOCM_DTR | TIOCM_RTS)) ? " other" : "";
    out += "; ";
  }
  return out;
}

TEST(SerialLineModemLines, EachChangeOfDtrOrRtsDrivesItsOwnPinOnce) {
  Pty pty;
  FakeModem modem;
  std::string error;
  auto line = linux_host::open_serial_line(pty.path(), error, linux_host::DeviceOwners{}, modem);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(describe(modem.calls), "clear DTR; clear RTS; ") << "both off until the program sets them";

  struct Step {
    bool dtr, rts;
    const char* driven;
  };
  const Step steps[] = {
      {true, false, "set DTR; "},   {true, true, "set RTS; "},   {false, true, "clear DTR; "},
      {false, false, "clear RTS; "}, {false, false, ""},          {true, true, "set DTR; set RTS; "},
      {false, false, "clear DTR; clear RTS; "}, {false, true, "set RTS; "},
  };
  pc::Micros now = 0;
  for (const Step& step : steps) {
    modem.calls.clear();
    line->set_outputs(step.dtr, step.rts, now += 1000);
    EXPECT_EQ(describe(modem.calls), step.driven) << "to DTR " << step.dtr << " RTS " << step.rts;
  }
}

TEST(SerialLineModemLines, TheInputsAreTheDevicesCtsDsrRiAndDcd) {
  Pty pty;
  FakeModem modem;
  std::string error;
  auto line = linux_host::open_serial_line(pty.path(), error, linux_host::DeviceOwners{}, modem);
  ASSERT_TRUE(line) << error;
  struct Case {
    int bits;
    pc::ModemInputs seen;
  };
  const Case cases[] = {
      {0, {}},
      {TIOCM_CTS, {.cts = true}},
      {TIOCM_DSR, {.dsr = true}},
      {TIOCM_RNG, {.ri = true}},
      {TIOCM_CAR, {.dcd = true}},
      // The device's own outputs, and the lines the UART has no input for.
      {TIOCM_DTR | TIOCM_RTS | TIOCM_LE | TIOCM_ST | TIOCM_SR, {}},
      {TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR, {.cts = true, .dsr = true, .ri = true, .dcd = true}},
  };
  pc::Micros now = 0;
  for (const Case& c : cases) {
    modem.inputs = c.bits;
    now += 10'000;
    EXPECT_EQ(line->inputs(now), c.seen) << "TIOCMGET gave 0x" << std::hex << c.bits;
  }
}

// A device that takes what it can of what it is told: 50 baud becomes 110.
class SlowestRefused final : public linux_host::DeviceControl {
 public:
  int set_attributes(int fd, const termios& t) override {
    termios applied = t;
    if (::cfgetospeed(&t) == B50) {
      ::cfsetospeed(&applied, B110);
      ::cfsetispeed(&applied, B110);
    }
    return DeviceControl::set_attributes(fd, applied);
  }
};

// Settings the device does not hold are not left half applied: it keeps
// those it had, and the next that it takes are applied as ever.
TEST(SerialLineSettings, WhatTheDeviceRefusesLeavesItAsItWas) {
  Pty pty;
  SlowestRefused device;
  std::string error;
  auto line = linux_host::open_serial_line(pty.path(), error, linux_host::DeviceOwners{}, device);
  ASSERT_TRUE(line) << error;
  line->configure({.baud = 2400, .data_bits = 8, .parity = 'N', .stop_bits = 1}, 0);
  const termios before = pty.slave_settings();
  ASSERT_EQ(::cfgetospeed(&before), B2400);
  line->configure({.baud = 50, .data_bits = 8, .parity = 'N', .stop_bits = 2}, 1000);
  const termios kept = pty.slave_settings();
  EXPECT_EQ(::cfgetospeed(&kept), B2400);
  EXPECT_EQ(kept.c_cflag & CSTOPB, 0u) << "part of the refused settings left on";
  line->configure({.baud = 9600, .data_bits = 8, .parity = 'N', .stop_bits = 1}, 2000);
  const termios after = pty.slave_settings();
  EXPECT_EQ(::cfgetospeed(&after), B9600);
}

// --- errors at open ------------------------------------------------------------------

TEST(SerialLineOpen, SaysWhatIsWrongWithTheDevice) {
  TempDir dir;
  std::string error;
  EXPECT_EQ(linux_host::open_serial_line(dir / "ttyUSB9", error), nullptr);
  EXPECT_EQ(error, dir / "ttyUSB9" + ": no such device");

  std::string file = dir / "plain";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  EXPECT_EQ(linux_host::open_serial_line(file, error), nullptr);
  EXPECT_EQ(error, file + ": not a serial device");
}

// The dialout group's remedy only for a device of that group: a
// pseudo-terminal is its owner's and the tty group's.
TEST(SerialLineOpen, NamesTheRemedyWhenPermissionIsDeniedOnlyWhereItHelps) {
  // What opening the device as nobody (or, not as root, as ourselves with
  // the device's mode 0) says.
  auto refusal = [](const std::string& path) {
    int said[2];
    if (::pipe(said) != 0) return std::string("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(said[0]);
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
      std::string error;
      auto line = linux_host::open_serial_line(path, error);
      if (line) error = "opened";
      ssize_t ignored = ::write(said[1], error.data(), error.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(said[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(said[0]);
    ::waitpid(child, nullptr, 0);
    return got;
  };
  Pty tty_group;
  ASSERT_EQ(::chmod(tty_group.path().c_str(), ::geteuid() == 0 ? 0600 : 0), 0);
  EXPECT_EQ(refusal(tty_group.path()), tty_group.path() + ": permission denied");

  const group* dialout = ::getgrnam("dialout");
  if (::geteuid() != 0 || dialout == nullptr) GTEST_SKIP() << "a device of the dialout group needs root and the group";
  Pty dialout_group;
  ASSERT_EQ(::chown(dialout_group.path().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(dialout_group.path().c_str(), 0660), 0);
  EXPECT_EQ(refusal(dialout_group.path()), dialout_group.path() + ": permission denied (add your user to the dialout group)");
}

// --- a device that vanishes ----------------------------------------------------------

// The adapters here are pseudo-terminals behind names in a /dev of the
// test's own, where ttyUSB<n> keeps its identity as it does in the real one.
linux_host::DeviceOwners owners_with_dev(const TempDir& dir) { return linux_host::DeviceOwners({.dev = dir.path()}); }

// A line opened through the link `name` in `dir` to a pseudo-terminal that
// then went away; the link leads to `second` by the time the line has seen
// it die. What the line's read gave when it died goes to `read`.
std::unique_ptr<host::HostLine> line_whose_device_went(const TempDir& dir, const std::string& name, Pty& second,
                                                           int& read) {
  const std::string link = dir / name;
  auto first = std::make_unique<Pty>();
  std::filesystem::create_symlink(first->path(), link);
  auto line = open_or_fail(link, owners_with_dev(dir));
  if (!line) return nullptr;
  line->set_outputs(true, true, 0);
  first->close_master();
  std::uint8_t buf[16];
  read = line->receive(buf, 16, kSecond);
  std::filesystem::remove(link);
  std::filesystem::create_symlink(second.path(), link);
  return line;
}

TEST(SerialLineVanishing, BecomesDeadWithoutSpinningAndComesBackOnTheSamePath) {
  TempDir dir;
  const std::string link = dir / "ttyUSB0";
  auto point_link_at = [&](const std::string& target) {
    std::filesystem::remove(link);
    std::filesystem::create_symlink(target, link);
  };

  auto first = std::make_unique<Pty>();
  point_link_at(first->path());
  auto line = open_or_fail(link, owners_with_dev(dir));
  ASSERT_TRUE(line);
  line->configure({2400, 7, 'E', 2}, 0);
  line->set_outputs(true, true, 0);
  first->write("ok");
  ASSERT_EQ(text(receive_from(*line, 2, 0)), "ok");

  // Pulled out.
  first->close_master();
  const int fds_hung_up = open_descriptors();
  pc::Micros t = 10 * kSecond;
  std::uint8_t buf[16];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(line->receive(buf, 16, t), 0);
  EXPECT_EQ(line->inputs(t), pc::ModemInputs{}) << "a dead line shows every input off";
  EXPECT_FALSE(line->transmit('x', t)) << "a dead line takes nothing, so the BIOS times out";
  EXPECT_EQ(serial_test::poll_events(*line), 0) << "a hung-up descriptor in poll wakes it for ever";
  EXPECT_GE(line->next_event(t), t + 400'000) << "it would look again at once: a spin";
  EXPECT_LE(line->next_event(t), t + 500'000);
  EXPECT_EQ(open_descriptors(), fds_hung_up - 1) << "the old descriptor is kept";
  first.reset();

  // Nothing at the path at the next look: it keeps waiting, as slowly.
  std::filesystem::remove(link);
  t += 500'000;
  EXPECT_EQ(line->receive(buf, 16, t), 0);
  EXPECT_GE(line->next_event(t), t + 400'000);

  // Back under the same name, before the next look is due: not seen yet.
  Pty second;
  point_link_at(second.path());
  EXPECT_EQ(line->inputs(t + 100'000), pc::ModemInputs{});

  // At the next look it is back, with the program's settings.
  t += 500'000;
  EXPECT_TRUE(line->inputs(t).dsr);
  termios s = second.slave_settings();
  EXPECT_EQ(cfgetospeed(&s), B2400);
  EXPECT_NE(s.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(s.c_lflag & (ICANON | ECHO), 0u);
  second.write("back");
  EXPECT_EQ(text(receive_from(*line, 4, t)), "back");
  ASSERT_TRUE(line->transmit('!', t));
  EXPECT_EQ(second.read_master(1), "!");
}

TEST(SerialLineVanishing, RefusesASecondProgramAfterComingBack) {
  TempDir dir;
  const std::string link = dir / "ttyUSB1";
  Pty second;
  int read = 0;
  auto line = line_whose_device_went(dir, "ttyUSB1", second, read);
  ASSERT_TRUE(line);
  ASSERT_TRUE(line->inputs(2 * kSecond).dsr);
  std::string error;
  EXPECT_EQ(linux_host::open_serial_line(link, error), nullptr);
  EXPECT_EQ(error, link + ": is in use by another program");
}

// A name that is not its device's own (a pseudo-terminal's, or a link of
// the operator's to one) is never opened again once its device has gone:
// whatever it leads to now is someone else's.
TEST(SerialLineVanishing, ANameThatIsNotTheDevicesOwnStaysDead) {
  TempDir dir;
  const std::string link = dir / "com1";
  Pty second;
  int read = -1;
  auto line = line_whose_device_went(dir, "com1", second, read);
  ASSERT_TRUE(line);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(line->next_event(kSecond), pc::kNever) << "a dead pseudo-terminal is looked for again";
  for (pc::Micros t = 2 * kSecond; t < 5 * kSecond; t += kSecond / 2) {
    EXPECT_EQ(line->inputs(t), pc::ModemInputs{});
    EXPECT_FALSE(line->transmit('x', t));
  }
  std::string error;
  EXPECT_NE(linux_host::open_serial_line(link, error), nullptr) << "the dead line holds on to the new device: " << error;
}

}  // namespace
