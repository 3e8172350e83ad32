// The machine's setup from the command line: what is attached to each COM
// port. The program itself reads no command line; this is the PC it runs on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct PortChoice {
  enum class Kind {
    kDefault,  // /dev/ttyS<n>, present only where it is free and opens
    kAbsent,   // no UART at all: the BIOS lists base address 0
    kPrinter,  // the built-in fiscal printer model
    kDevice,   // a host serial device (or pseudo-terminal)
  };
  Kind kind = Kind::kDefault;
  std::string device;  // kDevice
};

// An unattended reading (--read): the range the operator of our own types,
// as the digits of its fields.
struct Reading {
  enum class By { kDates, kCounters };
  By by = By::kDates;
  std::string first, last;  // DDMMYY each, or NNNN each
};

// The name of the PC's port `port`, 0 for COM1.
std::string com_name(int port);
// The name of a COM port by its number, as a system numbers them: COM12 for
// 12.
std::string com_numbered(int number);

// What --list-ports shows where the host has no serial port at all, on
// either OS.
inline constexpr const char* kNoPortsListed = "no serial devices found\n";

// The longest silence --wait takes: a day.
constexpr int kLongestWait = 86'400;

struct Options {
  std::array<PortChoice, 4> ports{};
  bool default_ports = true;  // false: ports not named are absent
  bool list_ports = false;
  bool help = false;
  bool version = false;
  std::optional<Reading> read;  // set: nobody is at the keyboard
  std::string output;           // --output FILE; empty: leitmemf.txt
  int wait_seconds = 120;       // --wait: silence waited out before giving up
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line was understood
};

ParsedOptions parse_options(const std::vector<std::string>& arguments);

// The environment's word on the most bytes a capture takes
// (LEITMEMF_CAPTURE_LIMIT, for tests that need an endless stream cut
// soon): nullopt where it is not set, or, in `error`, why its value is
// not a number of bytes from 1 to 4294967295.
inline constexpr const char* kCaptureLimitVariable = "LEITMEMF_CAPTURE_LIMIT";
std::optional<std::uint32_t> capture_limit(const char* value, std::string& error);

// What --help says that is the host's own; each OS half gives its lines,
// each ending in a newline.
struct HostHelp {
  std::string ports;     // --com1 to --com4: what names a port there
  std::string listing;   // --list-ports, and the options of that host alone
  std::string defaults;  // which ports there are without an option
  std::string editor;    // where there is no 'edit': "file opens in ..."
};
// The text --help shows: the host's lines among those every host shares
// (the menu, --printer, --help, the unattended reading, the exit statuses).
std::string usage(const HostHelp& host);
// "leitmemf VERSION", as --version shows it.
std::string version_text();

// The command lines that end the program before anything starts: a mistake
// (told on standard error with a hint, status 2), --help (`usage_text` on
// standard output) and --version, 0. nullopt: the program goes on.
std::optional<int> answered_at_once(const ParsedOptions& parsed, const std::string& usage_text);

}  // namespace host
