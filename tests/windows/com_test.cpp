// COM ports as Windows lists them and as their drivers end reads: which
// ports the menu's are, what --list-ports says, and when a read that ended
// badly means the port has gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/cli/options.h"
#include "platform/windows/serial_port.h"
#include "platform/windows/port_list.h"
#include "platform/windows/wait_set.h"

namespace windows {
namespace {

using Menu = std::array<std::string, 4>;

// With no port named, the menu's ports are the first four serial ports the
// system lists, lowest number first, Bluetooth serial ports left out.
TEST(MenuPorts, FirstFourListedSerialPortsLowestFirstNoBluetooth) {
  const struct {
    const char* what;
    std::vector<ListedPort> listed;
    Menu menu;
  } cases[] = {
      {"none listed", {}, {}},
      {"a USB adapter alone", {{"COM5", "\\Device\\VCP0"}}, {"COM5", "", "", ""}},
      {"by number, not as listed or by name",
       {{"COM12", "\\Device\\VCP1"}, {"COM3", "\\Device\\Serial2"}, {"COM5", "\\Device\\VCP0"}},
       {"COM3", "COM5", "COM12", ""}},
      {"Bluetooth left out",
       {{"COM3", "\\Device\\BthModem0"}, {"COM4", "\\Device\\BthModem1"}, {"COM7", "\\Device\\Silabser0"}},
       {"COM7", "", "", ""}},
      {"the first four of more",
       {{"COM6", "\\Device\\VCP2"}, {"COM1", "\\Device\\Serial0"}, {"COM9", "\\Device\\VCP3"},
        {"COM2", "\\Device\\Serial1"}, {"COM5", "\\Device\\VCP1"}},
       {"COM1", "COM2", "COM5", "COM6"}},
      {"no COM name left out", {{"CNCA0", "\\Device\\com0com10"}, {"COM2", "\\Device\\Serial1"}},
       {"COM2", "", "", ""}},
      {"a name as a driver may write it", {{"com10", "\\Device\\VCP0"}}, {"COM10", "", "", ""}},
      {"a number listed twice is one port",
       {{"COM2", "\\Device\\Serial1"}, {"COM2", "\\Device\\VCP0"}, {"COM3", "\\Device\\VCP1"},
        {"com2", "\\Device\\VCP4"}, {"COM7", "\\Device\\VCP2"}, {"COM9", "\\Device\\VCP3"}},
       {"COM2", "COM3", "COM7", "COM9"}},
      {"Bluetooth under either device of a number",
       {{"COM4", "\\Device\\VCP0"}, {"COM4", "\\Device\\BthModem0"}, {"COM6", "\\Device\\VCP1"}},
       {"COM6", "", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_ports(c.listed), c.menu) << c.what;
}

// A port named on the command line makes every default port the
// computer's port of its own number; the listed ports are for when none is.
TEST(MenuPorts, APortNamedMakesTheOthersThoseOfTheirNumber) {
  using Kind = host::PortChoice::Kind;
  for (const Kind named : {Kind::kDevice, Kind::kAbsent, Kind::kPrinter}) {
    host::Options options;
    options.ports[0] = {.kind = named, .device = "COM7"};
    for (int i = 1; i < 4; ++i) EXPECT_EQ(default_port(options, i), "COM" + std::to_string(i + 1));
  }
  // None named: whatever this system lists, as the rule makes of it.
  const Menu menu = menu_ports(listed_ports());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(default_port(host::Options{}, i), menu[static_cast<std::size_t>(i)]);
}

TEST(MenuPorts, TheListingSaysWhichMenuPortEachIs) {
  EXPECT_EQ(port_listing({}), "no serial devices found\n");
  const std::vector<ListedPort> listed = {
      {"COM1", "\\Device\\Serial0"}, {"COM3", "\\Device\\BthModem0"}, {"COM5", "\\Device\\VCP0"},
      {"COM6", "\\Device\\VCP1"},    {"COM7", "\\Device\\VCP2"},      {"COM8", "\\Device\\VCP3"},
  };
  EXPECT_EQ(port_listing(listed),
            "COM1   \\Device\\Serial0          the menu's COM1\n"
            "COM3   \\Device\\BthModem0        Bluetooth: not in the menu\n"
            "COM5   \\Device\\VCP0             the menu's COM2\n"
            "COM6   \\Device\\VCP1             the menu's COM3\n"
            "COM7   \\Device\\VCP2             the menu's COM4\n"
            "COM8   \\Device\\VCP3             not in the menu (four come first)\n");
  // A number that two devices list is one port, shown once with both.
  EXPECT_EQ(port_listing({{"COM3", "\\Device\\VCP7"}, {"COM2", "\\Device\\Serial1"}, {"COM3", "\\Device\\VCP2"}}),
            "COM2   \\Device\\Serial1          the menu's COM1\n"
            "COM3   \\Device\\VCP7, \\Device\\VCP2 the menu's COM2\n");
}

// A read that failed: a port gone, or a read to start again. An abort the
// program did not ask for, on a port that no longer answers or on every
// read, is a port gone: starting the read again would spin.
TEST(ComRead, AnAbortNobodyAskedForIsAPortGone) {
  const struct {
    DWORD error;
    bool answers, aborted_before, gone;
  } cases[] = {
      {ERROR_OPERATION_ABORTED, false, false, true},
      {ERROR_OPERATION_ABORTED, true, false, false},
      {ERROR_OPERATION_ABORTED, true, true, true},
      {ERROR_TIMEOUT, true, false, false},
      {ERROR_BAD_COMMAND, true, false, true},
      {ERROR_DEVICE_NOT_CONNECTED, false, false, true},
      {ERROR_ACCESS_DENIED, false, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_ended_gone(c.error, c.answers, c.aborted_before), c.gone)
        << c.error << (c.answers ? " answering" : " silent") << (c.aborted_before ? " after an abort" : "");
}

// On a COM port the test's runner maps to a pseudo-terminal (com_port.sh):
// settings the driver refuses (no UART has nine data bits) leave the port
// as it was, and are said once, naming the port and the driver's reason.
TEST(ComLine, SettingsThePortRefusesAreSaidOnceNamingThePort) {
  const char* name = std::getenv("LEITMEMF_TEST_COM");
  if (name == nullptr) GTEST_SKIP() << "no COM port to try (tests/windows/com_port.sh maps one)";
  std::string error;
  auto line = open_com_line(name, error);
  ASSERT_NE(line, nullptr) << error;
  line->configure({9600, 8, 'N', 1}, 0);
  EXPECT_EQ(port_complaints(), "") << "settings the port takes";
  line->configure({9600, 9, 'N', 1}, 1000);
  line->configure({2400, 9, 'E', 1}, 2000);
  const std::string said = port_complaints();
  const std::string start = std::string("leitmemf: ") + name + ": the port did not take the line's settings (";
  EXPECT_EQ(said.rfind(start, 0), 0u) << said;
  EXPECT_EQ(said.find('\n'), std::string::npos) << "said more than once: " << said;
  EXPECT_GT(said.size(), start.size() + std::string("); it kept its own").size()) << "no reason given: " << said;
  EXPECT_FALSE(line->dead()) << "a port that refuses settings is still there";
}

// Through the machine's own calls on its line: a default port that the
// receive handler holds off with DTR, OUT2 still up, stays the program's
// until both are down. (A second open cannot tell it under wine, which
// shares a COM port it maps to a pseudo-terminal.)
TEST(ComLine, ADefaultPortHeldOffByDtrIsStillHeldWhileOut2IsUp) {
  const char* name = std::getenv("LEITMEMF_TEST_COM");
  if (name == nullptr) GTEST_SKIP() << "no COM port to try (tests/windows/com_port.sh maps one)";
  const std::unique_ptr<host::HostLine> line = com_line_when_turned_on(name);
  pc::Line& machine_side = *line;
  machine_side.set_outputs(true, true, 0);
  machine_side.set_out2(true, 0);
  ASSERT_FALSE(line->off()) << "not taken at DTR";
  ASSERT_FALSE(line->dead());
  machine_side.set_outputs(false, true, 1000);
  EXPECT_FALSE(line->off()) << "given back with OUT2 up";
  machine_side.set_out2(false, 2000);
  EXPECT_TRUE(line->off()) << "still held with DTR and OUT2 down";
}

// The port goes into a wait only when the wait is as long as the line's
// look interval, three character times (the edge's rule over the line's
// quiet): a briefer one goes without it (the line looks at the port on its
// schedule), and no read is under way to end for each byte.
TEST(ComLine, TheLookScheduleLeavesThePortOutOfBriefWaits) {
  const char* name = std::getenv("LEITMEMF_TEST_COM");
  if (name == nullptr) GTEST_SKIP() << "no COM port to try (tests/windows/com_port.sh maps one)";
  std::string error;
  auto line = open_com_line(name, error);
  ASSERT_NE(line, nullptr) << error;
  const pc::LineSettings settings{9600, 8, 'N', 1};
  line->configure(settings, 0);
  line->set_outputs(true, true, 0);
  const pc::Micros look = 3 * settings.char_time();
  const struct {
    pc::Micros span;
    std::size_t handles;
  } cases[] = {{look - 1, 0}, {look, 1}, {look / 2, 0}, {100'000, 1}};
  WaitSet set([] { return pc::Micros{0}; });
  for (const auto& c : cases) {
    const host::HostLine::WaitRequest asked = line->wait_request();
    EXPECT_EQ(asked.quiet, look);
    const bool watched = asked.bytes && c.span >= asked.quiet;
    set.start(0, c.span);
    const int slot = line->watch(set, watched, asked.room);
    EXPECT_EQ(set.size(), c.handles) << "a wait of " << c.span << " us";
    if (watched) line->wait_saw(line->came(set, slot));
    else line->wait_left_out();
  }
}

}  // namespace
}  // namespace windows
