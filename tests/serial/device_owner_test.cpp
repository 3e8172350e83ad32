// Whose a device is, and which devices serve as ports, against a /dev, /sys
// and /proc of the test's own (the machine's own serial ports are never
// looked at), with pseudo-terminals standing in for the devices; and once
// against the real /proc, with a pseudo-terminal that a session of the
// test's own has as its controlling terminal.
#include "platform/hosted/serial/device_owner.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/hosted/port_list.h"
#include "platform/hosted/ports.h"
#include "platform/hosted/serial/serial_line.h"
#include "fake_polled_line.h"
#include "pty.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using hosted::DeviceOwners;
using serial_test::Pty;
using serial_test::TempDir;

dev_t device_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st.st_rdev;
}

std::string numbers(dev_t rdev) { return std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)); }

// /proc/<pid>/stat's tty_nr for a device.
unsigned long tty_nr(dev_t rdev) {
  return ((minor(rdev) & 0xFFu) | (major(rdev) << 8) | ((minor(rdev) & ~0xFFu) << 12));
}

// A machine of the test's own: its /dev, /sys/class/tty and /proc.
class FakeHost {
 public:
  FakeHost() {
    for (const char* d : {"dev/serial/by-id", "sys/class/tty/console", "proc"}) fs::create_directories(dir_ / d);
    console_active("tty0");
    tty("tty0", makedev(4, 0), false);
    // The first process, without a terminal: /proc shows every process.
    process(1, 0);
  }
  DeviceOwners owners() const {
    return DeviceOwners({.dev = dir_ / "dev", .sys = dir_ / "sys", .proc = dir_ / "proc"});
  }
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
  void process(int pid, dev_t terminal) const {
    write(dir_ / ("proc/" + std::to_string(pid) + "/stat"),
          std::to_string(pid) + " (a (b) c) S 1 " + std::to_string(pid) + " " + std::to_string(pid) + " " +
              std::to_string(terminal == 0 ? 0 : tty_nr(terminal)) + " 0 0 0\n");
  }
  void console_active(const std::string& names) const { write(sys("console") + "/active", names + "\n"); }
  void remove(const std::string& path) const { fs::remove_all(dir_ / path); }

 private:
  TempDir dir_;
};

// --- whose a terminal is ----------------------------------------------------------------

TEST(DeviceOwners, TheConsoleAndSessionsTerminalsAreNotOurs) {
  FakeHost host;
  Pty free, session, console, bound_console;
  host.tty("ttyS9", device_of(console.path()), true, 4);
  host.console_active("ttyS9 tty0");
  host.process(4242, device_of(session.path()));
  // In a container the console is some pseudo-terminal bound at /dev/console.
  host.node("console", bound_console.path());
  const DeviceOwners owners = host.owners();

  const std::map<std::string, std::pair<dev_t, std::string>> cases = {
      {"a pseudo-terminal of nobody's", {device_of(free.path()), ""}},
      {"/dev/tty", {makedev(5, 0), "it is this program's own terminal"}},
      {"/dev/console", {makedev(5, 1), "it is the system console"}},
      {"a virtual console", {makedev(4, 7), "it is a console of the system"}},
      {"the kernel's console", {device_of(console.path()), "it is the system console"}},
      {"the console node", {device_of(bound_console.path()), "it is the system console"}},
      {"a session's terminal", {device_of(session.path()), "it is a session's controlling terminal"}},
  };
  for (const auto& [what, c] : cases) EXPECT_EQ(owners.why_not_ours(c.first), c.second) << what;
}

TEST(DeviceOwners, WhatCannotBeLookedAtIsNotOurs) {
  Pty free;
  const dev_t rdev = device_of(free.path());
  const std::map<std::string, std::string> cases = {
      {"proc", "it cannot be told whether a session uses it"},
      {"proc/1", "it cannot be told whether a session uses it"},  // hidden, as with hidepid
      {"sys/class/tty/console/active", "it cannot be told whether it is the system console"},
      {"sys/class/tty/tty0/dev", "it cannot be told whether it is the system console"},
  };
  for (const auto& [gone, why] : cases) {
    FakeHost host;
    host.remove(gone);
    EXPECT_EQ(host.owners().why_not_ours(rdev).rfind(why, 0), 0u) << gone << " gone: " << host.owners().why_not_ours(rdev);
  }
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
// the tty's, and that are ours, are opened at all.
TEST(DefaultPorts, OnlyFreeUartsAreOpened) {
  FakeHost host;
  Pty uart, console, session;
  host.tty("ttyS0", device_of(uart.path()), true, 4);
  host.node("ttyS0", uart.path());
  host.tty("ttyS1", device_of(uart.path()), true, 0);  // a placeholder of the driver
  host.node("ttyS1", uart.path());
  host.tty("ttyS2", device_of(console.path()), true, 4);
  host.node("ttyS2", console.path());
  host.console_active("ttyS2");
  host.tty("ttyS3", device_of(session.path()), true, 4);
  host.node("ttyS3", session.path());
  host.process(77, device_of(session.path()));

  std::vector<std::string> opened;
  hosted::SerialOpener open = [&](const std::string& path, std::string&) -> std::unique_ptr<hosted::PolledLine> {
    opened.push_back(path);
    return std::make_unique<serial_test::FakePolledLine>();
  };
  hosted::Options options;
  std::array<hosted::AttachedPort, 4> ports;
  std::string error;
  ASSERT_TRUE(hosted::make_ports(options, open, host.owners(), ports, error)) << error;
  EXPECT_EQ(opened, std::vector<std::string>{host.dev("ttyS0")});
  EXPECT_EQ(ports[0].base, 0x3F8);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(ports[static_cast<std::size_t>(i)].base, 0) << "COM" << i + 1;

  // A node that is not the tty sysfs names is not taken for it.
  FakeHost moved;
  moved.tty("ttyS0", device_of(uart.path()), true, 4);
  moved.node("ttyS0", session.path());
  opened.clear();
  ASSERT_TRUE(hosted::make_ports(options, open, moved.owners(), ports, error)) << error;
  EXPECT_TRUE(opened.empty());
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

  EXPECT_EQ(hosted::list_ports(host.owners()),
            host.dev("ttyACM3") + ": not usable: it has no device node\n" +
                host.dev("ttyS0") + " (COM1 without options): usable\n" +
                host.dev("ttyS1") + " (COM2 without options): not usable: it is the system console\n" +
                host.dev("ttyS2") + " (COM3 without options): not usable: there is no UART behind it" +
                " (Linux reports its port type as unknown)\n" +
                host.dev("serial/by-id/usb-Acme_Cable_A1-if00-port0") + " -> " + host.dev("ttyUSB0") +
                ": usable\n");

  FakeHost empty;
  EXPECT_EQ(hosted::list_ports(empty.owners()), "no serial devices found\n");
}

// --- the real /proc: a session's terminal is refused, and left as it was ---------------------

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
  EXPECT_EQ(hosted::open_serial_line(pty.path(), error), nullptr);
  EXPECT_EQ(error, pty.path() + ": not taken: it is a session's controlling terminal");
  const termios after = pty.slave_settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Once that session has gone, the same device is free.
  auto line = hosted::open_serial_line(pty.path(), error);
  EXPECT_NE(line, nullptr) << error;
}

}  // namespace
