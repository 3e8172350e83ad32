// The machine's setup from the command line: options and the lines they make.
#include <gtest/gtest.h>

#include <map>

#include "platform/wire/device_line.h"
#include "platform/host/cli/command_line.h"
#include "platform/host/cli/options.h"
#include "platform/linux/help.h"
#include "platform/linux/ports.h"
#include "../host/closed_line.h"

namespace linux_host {
namespace {
using host::program_version;
using host::version_text;
using host::Options;
using host::ParsedOptions;
using host::PortChoice;
using host::parse_options;

using Kind = PortChoice::Kind;

// A value may follow as the next argument or after "=". The port array is zero-based, so ports[0]
// holds COM1 and ports[3] holds COM4.
TEST(Options, PortsTakeADeviceEitherWay) {
  const ParsedOptions p =
      parse_options({"--com1", "/dev/pts/7", "--com2=none", "--com3=printer", "--com4", "/x"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.ports[0].kind, Kind::kDevice);
  EXPECT_EQ(p.options.ports[0].device, "/dev/pts/7");
  EXPECT_EQ(p.options.ports[1].kind, Kind::kAbsent);
  EXPECT_EQ(p.options.ports[2].kind, Kind::kPrinter);
  EXPECT_EQ(p.options.ports[3].device, "/x");
  // Naming ports, even all four, leaves this flag on.
  EXPECT_TRUE(p.options.default_ports);
}

// The demonstration machine probes no host port: on a machine of its own
// the operator names them.
TEST(Options, PrinterIsCom1AndNoHostPortIsProbed) {
  const ParsedOptions p = parse_options({"--printer"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.ports[0].kind, Kind::kPrinter);
  // kDefault marks a port that was not named. Whether the defaults are used is held apart in
  // default_ports, so both must be checked.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(p.options.ports[i].kind, Kind::kDefault);
  EXPECT_FALSE(p.options.default_ports);
  // The same printer on COM1, asked for through --com1, keeps the defaults on; --printer is
  // therefore more than a short form of it.
  const ParsedOptions named = parse_options({"--com1", "printer"});
  EXPECT_TRUE(named.options.default_ports);
}

TEST(Options, FlagsAndNoArguments) {
  EXPECT_TRUE(parse_options({"--help"}).options.help);
  EXPECT_TRUE(parse_options({"-h"}).options.help);
  EXPECT_TRUE(parse_options({"--version"}).options.version);
  EXPECT_FALSE(parse_options({"--no-default-ports"}).options.default_ports);
  EXPECT_TRUE(parse_options({"--list-ports"}).options.list_ports);
  // Unambiguous abbreviations, as every GNU program takes them.
  EXPECT_TRUE(parse_options({"--vers"}).options.version);
  // An empty command line is valid and is not turned into a request for help.
  const ParsedOptions none = parse_options({});
  EXPECT_EQ(none.error, "");
  EXPECT_FALSE(none.options.help);
}

TEST(Options, MistakesAreNamed) {
  // The map drops a repeated argument list silently and runs the cases in sorted order. --printer
  // already counts as giving COM1, so a --com1 after it is a duplicate. "--" ends the options,
  // which makes the x after it a plain argument.
  const std::map<std::vector<std::string>, std::string> cases = {
      {{"--com1"}, "option --com1 needs a device"},
      {{"--com2="}, "option --com2 needs a device"},
      {{"--com5", "x"}, "unknown option --com5"},
      {{"--com"}, "unknown option --com"},
      {{"--printer", "--com1", "none"}, "COM1 is given more than once"},
      {{"--com3=a", "--com3=b"}, "COM3 is given more than once"},
      {{"--help=yes"}, "option --help takes no value"},
      {{"-x"}, "unknown option -x"},
      {{"COM1"}, "unexpected argument COM1"},
      {{"--printer", "--", "x"}, "unexpected argument x"},
      {{"--list-ports=all"}, "option --list-ports takes no value"},
  };
  // The label reads args[0], so a case needs at least one argument.
  for (const auto& [args, error] : cases) EXPECT_EQ(parse_options(args).error, error) << args[0];
}

TEST(Options, HelpNamesEveryOption) {
  const std::string text = usage();
  for (const char* option : {"--com1", "--com4", "--printer", "--no-default-ports", "none",
                             "--list-ports", "--help", "--version"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
  // Compared whole, unlike the help text: the closing newline is part of the result.
  EXPECT_EQ(version_text(), "leitmemf " + program_version() + "\n");
}

// The help names Linux's devices, and nothing that is Windows' alone.
TEST(Options, HelpIsLinuxs) {
  const std::string text = usage();
  for (const char* own : {"DEVICE is a serial device", "/dev/ttyS0 to /dev/ttyS3", "$VISUAL, $EDITOR"})
    EXPECT_NE(text.find(own), std::string::npos) << own;
  for (const char* windows : {"--documents", "COM12", "%VISUAL%", "Notepad", "PATH's full paths"})
    EXPECT_EQ(text.find(windows), std::string::npos) << windows;
}

// A machine with nothing in it: no default port is ever found.
const DeviceOwners kNoHost({.dev = "/nonexistent/dev", .sys = "/nonexistent/sys"});

// A line that only says which device it stands for.
class FakeLine : public host_test::ClosedLine {
 public:
  explicit FakeLine(std::string device) : path(std::move(device)) {}
  std::string path;
};

// One port for each choice: a device, none, the printer, and COM4 left unnamed.
TEST(Ports, EachChoiceMakesItsLine) {
  Options options = parse_options({"--com1", "/dev/pts/9", "--com2", "none", "--com3",
                                   "printer", "--no-default-ports"})
                        .options;
  std::vector<std::string> opened;
  // Both openers append to the same list, so a device counts whichever of them make_ports uses.
  SerialOpener open = [&](const std::string& path, std::string&) -> std::unique_ptr<host::HostLine> {
    opened.push_back(path);
    return std::make_unique<FakeLine>(path);
  };
  SerialLater later = [&](const std::string& path) -> std::unique_ptr<host::HostLine> {
    opened.push_back(path);
    return std::make_unique<FakeLine>(path);
  };
  std::array<AttachedPort, 4> ports;
  std::string error;
  ASSERT_TRUE(make_ports(options, open, later, kNoHost, ports, error)) << error;

  // Exactly one entry: COM1's device was opened once, and none, printer and the unnamed port
  // reached neither opener.
  EXPECT_EQ(opened, std::vector<std::string>{"/dev/pts/9"});
  ASSERT_NE(dynamic_cast<FakeLine*>(ports[0].line.get()), nullptr);
  // The PC's usual I/O base for COM1; COM3 below has its own, 0x3E8.
  EXPECT_EQ(ports[0].base, 0x3F8);
  // watched is a plain pointer to the object that line owns, so it must not outlive line.
  EXPECT_EQ(ports[0].watched, ports[0].line.get()) << "a device the edge does not watch is never read in a wait";
  // The printer on COM3 has a line too, yet is not watched.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(ports[i].watched, nullptr) << "COM" << i + 1;
  // An absent port still gets a line object, a NullLine; it is the base of 0 that tells it from a
  // present one.
  EXPECT_NE(dynamic_cast<wire::NullLine*>(ports[1].line.get()), nullptr);
  EXPECT_EQ(ports[1].base, 0);
  EXPECT_NE(dynamic_cast<wire::DeviceLine*>(ports[2].line.get()), nullptr);
  EXPECT_EQ(ports[2].base, 0x3E8);
  // Not named, and the defaults switched off: absent.
  EXPECT_NE(ports[3].line, nullptr);
  EXPECT_EQ(ports[3].base, 0);
}

// A named device that cannot be opened fails the whole call instead of leaving its port absent.
TEST(Ports, NamedDeviceThatFailsStopsWithItsPortAndReason) {
  Options options = parse_options({"--com2", "/dev/ttyUSB7", "--no-default-ports"}).options;
  SerialOpener open = [](const std::string& path, std::string& error) -> std::unique_ptr<host::HostLine> {
    // The null return signals the failure; the reason travels through the reference.
    error = "cannot open " + path + ": Permission denied (add your user to the dialout group)";
    return nullptr;
  };
  std::array<AttachedPort, 4> ports;
  std::string error;
  // This opener would succeed, so falling back to it for COM2 would hide the failure expected
  // below.
  SerialLater later = [](const std::string& path) -> std::unique_ptr<host::HostLine> {
    return std::make_unique<FakeLine>(path);
  };
  EXPECT_FALSE(make_ports(options, open, later, kNoHost, ports, error));
  // The opener's text is kept whole behind the port's name: index 1 gives "COM2: ".
  EXPECT_EQ(error,
            "COM2: cannot open /dev/ttyUSB7: Permission denied (add your user to the dialout group)");
}

// COM1 to COM4 are the Linux serial ports 0 to 3 (only named here, never
// opened: the machine's own ports are not the tests').
TEST(Ports, DefaultDevicesAreTheLinuxNames) {
  const std::string linux_serial = std::string("/dev/tty") + "S";
  // The argument is the zero-based index, not the COM number: 3 asks for COM4's device.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(default_device(i), linux_serial + std::to_string(i));
}

}  // namespace
}  // namespace linux_host
