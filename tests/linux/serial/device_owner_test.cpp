// Whose a device is, and which devices serve as ports, against a /dev and
// /sys of the test's own (the machine's own serial ports are never looked
// at), with pseudo-terminals standing in for the devices; and the devices
// themselves asked, with a pseudo-terminal that a session of the test's own
// has as its controlling terminal.
#include "platform/linux/serial/device_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/port_list.h"
#include "platform/linux/ports.h"
#include "platform/linux/serial/serial_port.h"
#include "../../host/closed_line.h"
#include "pty.h"
#include "sim_port.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using linux_host::DeviceOwners;
using serial_test::Pty;
using serial_test::TempDir;

dev_t device_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st.st_rdev;
}

std::string numbers(dev_t rdev) { return std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)); }

// A machine of the test's own: its /dev and /sys.
class FakeHost {
 public:
  FakeHost() {
    for (const char* d : {"dev/serial/by-id", "sys/class/tty/console", "sys/dev/char"}) fs::create_directories(dir_ / d);
    console_active("tty0");
    tty("tty0", makedev(4, 0), false);
  }
  DeviceOwners owners() const { return DeviceOwners({.dev = dir_ / "dev", .sys = dir_ / "sys"}); }
  std::string dev(const std::string& name) const { return dir_ / ("dev/" + name); }
  std::string sys(const std::string& name) const { return dir_ / ("sys/class/tty/" + name); }

  void write(const std::string& file, const std::string& text) const {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << text;
  }
  // A tty as sysfs shows it; hardware: it has a device behind it.
  void tty(const std::string& name, dev_t rdev, bool hardware, std::optional<int> type = std::nullopt) const {
    write(sys(name) + "/dev", numbers(rdev) + "\n");
    if (hardware) fs::create_directories(sys(name) + "/device");
    if (type) write(sys(name) + "/type", std::to_string(*type) + "\n");
  }
  // /dev/<name> leads to `target`.
  void node(const std::string& name, const std::string& target) const {
    fs::create_directories(fs::path(dev(name)).parent_path());
    fs::create_symlink(target, dev(name));
  }
  // The device `rdev` as /sys/dev/char shows it: a device of `subsystem`.
  void char_device(dev_t rdev, const std::string& subsystem) const {
    const fs::path device = fs::path(dir_ / "sys/devices/virtual") / subsystem / numbers(rdev);
    fs::create_directories(device);
    fs::create_directory_symlink("../../../../class/" + subsystem, device / "subsystem");
    fs::create_directory_symlink(device, fs::path(dir_ / "sys/dev/char") / numbers(rdev));
  }
  void console_active(const std::string& names) const { write(sys("console") + "/active", names + "\n"); }
  void remove(const std::string& path) const { fs::remove_all(dir_ / path); }

 private:
  TempDir dir_;
};

// --- whose a terminal is ----------------------------------------------------------------

TEST(DeviceOwners, TheConsoleAndOurOwnTerminalAreNotOurs) {
  FakeHost host;
  Pty free, console, bound_console;
  host.tty("ttyS9", device_of(console.path()), true, 4);
  host.console_active("ttyS9 tty0");
  // In a container the console is some pseudo-terminal bound at /dev/console.
  host.node("console", bound_console.path());
  const DeviceOwners owners = host.owners();

  const std::map<std::string, std::pair<dev_t, std::string>> cases = {
      {"a pseudo-terminal of nobody's", {device_of(free.path()), ""}},
      {"/dev/tty", {makedev(5, 0), "it is this program's own terminal"}},
      {"/dev/console", {makedev(5, 1), "it is the system console"}},
      {"/dev/ptmx", {makedev(5, 2), "it is the pseudo-terminal multiplexer, which makes new terminals and is never a printer's line"}},
      {"a virtual console", {makedev(4, 7), "it is a console of the system"}},
      {"the last virtual console, tty63", {makedev(4, 63), "it is a console of the system"}},
      {"the first serial port, ttyS0", {makedev(4, 64), ""}},
      {"the kernel's console", {device_of(console.path()), "it is the system console"}},
      {"the console node", {device_of(bound_console.path()), "it is the system console"}},
  };
  for (const auto& [what, c] : cases) EXPECT_EQ(owners.why_not_ours(c.first), c.second) << what;
}

TEST(DeviceOwners, WhatCannotBeLookedAtIsNotOurs) {
  Pty free;
  const dev_t rdev = device_of(free.path());
  const std::map<std::string, std::string> cases = {
      {"sys/class/tty/console/active", "it cannot be told whether it is the system console"},
      {"sys/class/tty/tty0/dev", "it cannot be told whether it is the system console"},
  };
  for (const auto& [gone, why] : cases) {
    FakeHost host;
    host.remove(gone);
    EXPECT_EQ(host.owners().why_not_ours(rdev).rfind(why, 0), 0u) << gone << " gone: " << host.owners().why_not_ours(rdev);
  }
}

// Only a terminal is ever opened: a pseudo-terminal's slave (which sysfs
// does not show), or a device of the tty class.
TEST(DeviceOwners, ATerminalIsAPseudoTerminalOrOfTheTtyClass) {
  FakeHost host;
  Pty pty;
  host.char_device(makedev(4, 64), "tty");
  host.char_device(makedev(1, 5), "mem");  // /dev/zero
  host.char_device(makedev(10, 130), "misc");  // a watchdog
  const DeviceOwners owners = host.owners();
  const std::map<std::string, std::pair<dev_t, std::string>> cases = {
      {"a pseudo-terminal", {device_of(pty.path()), ""}},
      {"another pseudo-terminal major", {makedev(143, 1), ""}},
      {"a serial port", {makedev(4, 64), ""}},
      {"/dev/zero", {makedev(1, 5), DeviceOwners::kNotATerminal}},
      {"a watchdog", {makedev(10, 130), DeviceOwners::kNotATerminal}},
      {"a device sysfs does not know", {makedev(188, 0), DeviceOwners::kNotATerminal}},
      {"the first major after the pseudo-terminals", {makedev(144, 0), DeviceOwners::kNotATerminal}},
  };
  for (const auto& [what, c] : cases) EXPECT_EQ(owners.why_not_a_terminal(c.first), c.second) << what;

  host.remove("sys/dev");
  EXPECT_EQ(owners.why_not_a_terminal(makedev(4, 64)).rfind("it cannot be told whether it is a terminal", 0), 0u)
      << owners.why_not_a_terminal(makedev(4, 64));
  EXPECT_EQ(owners.why_not_a_terminal(device_of(pty.path())), "");
}

TEST(DeviceOwners, TheDialoutRemedyOnlyForTheDialoutGroupsDevices) {
  EXPECT_EQ(linux_host::permission_denied(5), "permission denied") << "the tty group's: a pseudo-terminal";
  EXPECT_EQ(linux_host::permission_denied(0), "permission denied");
  const group* dialout = ::getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no dialout group here";
  EXPECT_EQ(linux_host::permission_denied(dialout->gr_gid), "permission denied (add your user to the dialout group)");
}

TEST(DeviceOwners, AUartIsOneWhosePortTypeIsKnown) {
  FakeHost host;
  Pty pty;
  host.tty("ttyS0", device_of(pty.path()), true, 4);
  host.tty("ttyS1", device_of(pty.path()), true, 0);
  host.tty("ttyS2", device_of(pty.path()), true);
  host.write(host.sys("ttyS3") + "/type", "sixteen\n");
  const DeviceOwners owners = host.owners();
  EXPECT_EQ(owners.why_not_a_uart("ttyS0"), "");
  EXPECT_EQ(owners.why_not_a_uart("ttyS1"), "there is no UART behind it (Linux reports its port type as unknown)");
  EXPECT_EQ(owners.why_not_a_uart("ttyS2"), "its port type cannot be read");
  EXPECT_EQ(owners.why_not_a_uart("ttyS3"), "its port type cannot be read");
}

TEST(DeviceOwners, OnlyAdaptersNamesKeepTheirIdentity) {
  const DeviceOwners owners({.dev = "/fake/dev"});
  const std::map<std::string, bool> cases = {
      {"/fake/dev/ttyUSB0", true},
      {"/fake/dev/ttyACM12", true},
      {"/fake/dev/serial/by-id/usb-Acme_Printer_Cable-if00-port0", true},
      {"/fake/dev/./serial/by-id/x", true},
      {"/fake/dev/pts/3", false},
      {"/fake/dev/ttyUSB", false},
      {"/fake/dev/ttyUSB0x", false},
      {"/fake/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", false},
      {"/home/op/ttyUSB0", false},
      {"/fake/dev/ttyS0", false},
  };
  for (const auto& [path, keeps] : cases) EXPECT_EQ(owners.keeps_identity(path), keeps) << path;
}

// --- the ports made from them -----------------------------------------------------------

// COM1 to COM4 without options: only ttyS<n> that have a UART, whose node is
// the tty's, and that are not the console, are opened at all.
TEST(DefaultPorts, OnlyFreeUartsAreOpened) {
  FakeHost host;
  Pty uart, console, other;
  host.tty("ttyS0", device_of(uart.path()), true, 4);
  host.node("ttyS0", uart.path());
  host.tty("ttyS1", device_of(uart.path()), true, 0);  // a placeholder of the driver
  host.node("ttyS1", uart.path());
  host.tty("ttyS2", device_of(console.path()), true, 4);
  host.node("ttyS2", console.path());
  host.console_active("ttyS2");
  host.tty("ttyS3", device_of(other.path()), true, 4);
  host.node("ttyS3", other.path());

  std::vector<std::string> opened;
  linux_host::SerialOpener open = [&](const std::string& path, std::string&) -> std::unique_ptr<host::HostLine> {
    opened.push_back(path);
    return std::make_unique<host_test::ClosedLine>();
  };
  // A default port's device is opened once the program turns the port on:
  // the line made for it is the device offered.
  linux_host::SerialLater later = [&](const std::string& path) -> std::unique_ptr<host::HostLine> {
    opened.push_back(path);
    return std::make_unique<host_test::ClosedLine>();
  };
  host::Options options;
  std::array<linux_host::AttachedPort, 4> ports;
  std::string error;
  ASSERT_TRUE(linux_host::make_ports(options, open, later, host.owners(), ports, error)) << error;
  EXPECT_EQ(opened, (std::vector<std::string>{host.dev("ttyS0"), host.dev("ttyS3")}));
  EXPECT_EQ(ports[0].base, 0x3F8);
  for (int i = 1; i < 3; ++i) EXPECT_EQ(ports[static_cast<std::size_t>(i)].base, 0) << "COM" << i + 1;

  // A default device that another port is named for is that port's.
  options.ports[1] = {.kind = host::PortChoice::Kind::kDevice, .device = other.path()};
  opened.clear();
  std::array<linux_host::AttachedPort, 4> named;
  ASSERT_TRUE(linux_host::make_ports(options, open, later, host.owners(), named, error)) << error;
  EXPECT_EQ(opened, (std::vector<std::string>{host.dev("ttyS0"), other.path()}));
  EXPECT_EQ(named[1].base, 0x2F8);
  EXPECT_EQ(named[3].base, 0);
  options = {};

  // A node that is not the tty sysfs names is not taken for it.
  FakeHost moved;
  moved.tty("ttyS0", device_of(uart.path()), true, 4);
  moved.node("ttyS0", other.path());
  opened.clear();
  ASSERT_TRUE(linux_host::make_ports(options, open, later, moved.owners(), ports, error)) << error;
  EXPECT_TRUE(opened.empty());
}

// One device named for two ports, by its own path and through a link: the
// operator is told so, and nothing is opened.
TEST(NamedPorts, OneDeviceForTwoPortsIsSaidToBeNamedTwice) {
  FakeHost host;
  Pty pty;
  const std::string link = host.dev("com-link");
  fs::create_symlink(pty.path(), link);
  int opens = 0;
  linux_host::SerialOpener open = [&](const std::string&, std::string&) -> std::unique_ptr<host::HostLine> {
    ++opens;
    return std::make_unique<host_test::ClosedLine>();
  };
  host::Options options;
  options.ports[0] = {.kind = host::PortChoice::Kind::kDevice, .device = pty.path()};
  options.ports[2] = {.kind = host::PortChoice::Kind::kDevice, .device = link};
  std::array<linux_host::AttachedPort, 4> ports;
  std::string error;
  const linux_host::SerialLater later = [&](const std::string&) -> std::unique_ptr<host::HostLine> {
    ++opens;
    return std::make_unique<host_test::ClosedLine>();
  };
  EXPECT_FALSE(linux_host::make_ports(options, open, later, host.owners(), ports, error));
  EXPECT_EQ(error, "COM3: " + link + ": is named twice (COM1 is the same device)");
  EXPECT_EQ(opens, 0);
}

TEST(PortList, NamesEachDeviceByIdAndSaysWhetherItServes) {
  FakeHost host;
  Pty uart, console, adapter, placeholder;
  host.tty("ttyS0", device_of(uart.path()), true, 4);
  host.node("ttyS0", uart.path());
  host.tty("ttyS1", device_of(console.path()), true, 4);
  host.node("ttyS1", console.path());
  host.console_active("ttyS1");
  host.tty("ttyS2", device_of(placeholder.path()), true, 0);
  host.node("ttyS2", placeholder.path());
  host.tty("ttyS10", device_of(placeholder.path()), true, 0);  // hidden: no UART, no COM port
  host.tty("ttyUSB0", device_of(adapter.path()), true);
  host.node("ttyUSB0", adapter.path());
  host.node("serial/by-id/usb-Acme_Cable_A1-if00-port0", "../../ttyUSB0");
  host.tty("ttyACM3", makedev(166, 3), true);  // sysfs knows it, /dev has no node
  host.tty("pts-like", device_of(adapter.path()), false);  // no hardware: no port

  EXPECT_EQ(linux_host::list_ports(host.owners()),
            host.dev("ttyACM3") + ": not usable: it has no device node\n" +
                host.dev("ttyS0") + " (COM1 without options): usable\n" +
                host.dev("ttyS1") + " (COM2 without options): not usable: it is the system console\n" +
                host.dev("ttyS2") + " (COM3 without options): not usable: there is no UART behind it" +
                " (Linux reports its port type as unknown)\n" +
                host.dev("serial/by-id/usb-Acme_Cable_A1-if00-port0") + " -> " + host.dev("ttyUSB0") +
                ": usable\n");

  FakeHost empty;
  EXPECT_EQ(linux_host::list_ports(empty.owners()), "no serial devices found\n");
}

// --- opening: nothing that is not a terminal of nobody's ------------------------------------

// Refused before open(2) (the row with strace shows it is never opened): a
// device of another class, a FIFO, a file, a directory; the multiplexer and
// our own terminal, by their numbers.
TEST(OpenTerminal, RefusesWhatIsNotATerminalOrNotOurs) {
  FakeHost host;
  host.char_device(makedev(1, 5), "mem");
  host.char_device(makedev(5, 0), "tty");
  host.char_device(makedev(5, 2), "tty");
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = dir / "file";
  std::ofstream(file) << "x";
  const std::map<std::string, std::string> cases = {
      {"/dev/zero", "not a serial device"},
      {fifo, "not a serial device"},
      {file, "not a serial device"},
      {dir.path(), "not a serial device"},
      {dir / "none", "no such device"},
      {"/dev/ptmx", "not taken: it is the pseudo-terminal multiplexer, which makes new terminals and is never a printer's line"},
      {"/dev/tty", "not taken: it is this program's own terminal"},
  };
  for (const auto& [path, why] : cases) {
    std::string error;
    EXPECT_EQ(linux_host::open_terminal(path, host.owners(), error), -1) << path;
    EXPECT_EQ(error, path + ": " + why);
  }
}

// A link its owner flips between a pseudo-terminal and a FIFO of theirs, as
// fast as they can, while the device is opened through it again and again
// (by the reader and by ecfsim --device, as root would): the FIFO is never
// opened, not even for an instant (opening a serial line raises its DTR);
// the pseudo-terminal is taken whenever the link led there.
TEST(OpenTerminal, WhatIsOpenedIsWhatWasChecked) {
  TempDir dir;
  Pty pty;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Any open for writing shows as a close-write; a look through O_PATH does
  // not.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, fifo.c_str(), IN_CLOSE_WRITE), 0);
  const std::string link = dir / "com";
  fs::create_symlink(pty.path(), link);

  std::atomic<bool> done{false};
  std::thread flipper([&] {
    const std::string next = dir / "com.next";
    for (bool to_fifo = true; !done; to_fifo = !to_fifo) {
      std::error_code ec;
      fs::create_symlink(to_fifo ? fifo : pty.path(), next, ec);
      fs::rename(next, link, ec);
    }
  });
  const std::map<std::string, std::function<bool(std::string&)>> openers = {
      {"the reader", [&](std::string& error) { return linux_host::open_serial_line(link, error) != nullptr; }},
      {"ecfsim --device", [&](std::string& error) { return ecfsim::Port::device(link, 9600, error) != nullptr; }},
  };
  // Until each has found both ends of the link often enough (the flips
  // come as the scheduler lets them).
  std::map<std::string, int> taken, refused;
  auto enough = [&] {
    for (const auto& [who, open] : openers) {
      if (taken[who] < 100 || refused[who] < 100) return false;
    }
    return true;
  };
  for (int i = 0; i < 100000 && !enough(); ++i) {
    for (const auto& [who, open] : openers) {
      std::string error;
      if (open(error)) {
        ++taken[who];
      } else {
        ++refused[who];
        EXPECT_EQ(error, link + ": not a serial device") << who;
      }
    }
  }
  done = true;
  flipper.join();

  inotify_event events[16];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
  ::close(watch);
  EXPECT_TRUE(enough()) << "the link was not seen at both ends";
}

// Run with standard input closed (a cron job's `<&-`): the hold on the path
// takes the lowest free descriptor, and is not taken for our own terminal.
TEST(OpenTerminal, AClosedStandardInputIsNoTerminalOfOurs) {
  Pty pty;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(STDIN_FILENO);
    std::string error;
    const int fd = linux_host::open_terminal(pty.path(), DeviceOwners{}, error);
    if (fd < 0) std::fprintf(stderr, "%s\n", error.c_str());
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused";
}

// --- the device asked: a session's terminal is refused, and left as it was -------------------

TEST(SerialLineOwners, ASessionsTerminalIsRefusedUntouched) {
  Pty pty;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A session of its own, with the pseudo-terminal as its terminal, as a
    // shell in a terminal window has.
    ::close(ready[0]);
    if (::setsid() < 0) ::_exit(1);
    const int fd = ::open(pty.path().c_str(), O_RDWR);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) < 0) ::_exit(2);
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  const termios before = pty.slave_settings();
  std::string error;
  EXPECT_EQ(linux_host::open_serial_line(pty.path(), error), nullptr);
  EXPECT_EQ(error, pty.path() + ": not taken: it is a session's controlling terminal");
  const termios after = pty.slave_settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Once that session has gone, the same device is free.
  auto line = linux_host::open_serial_line(pty.path(), error);
  EXPECT_NE(line, nullptr) << error;
}

}  // namespace
