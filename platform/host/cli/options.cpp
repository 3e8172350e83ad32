#include "platform/host/cli/options.h"

#include <cstdio>

#include "platform/host/cli/command_line.h"

namespace host {
namespace {

PortChoice choice_of(const std::string& value) {
  if (value == "none") return {PortChoice::Kind::kAbsent, {}};
  if (value == "printer") return {PortChoice::Kind::kPrinter, {}};
  return {PortChoice::Kind::kDevice, value};
}

// The options, in the order of their indexes; COM1 to COM4 first.
enum Option { kCom1, kCom2, kCom3, kCom4, kPrinter, kNoDefaultPorts, kListPorts, kHelp, kVersion };

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  std::array<bool, 4> named{};
  auto set_port = [&](int port, PortChoice choice) {
    if (named[static_cast<std::size_t>(port)]) {
      parsed.error = "COM" + std::to_string(port + 1) + " is given more than once";
      return false;
    }
    named[static_cast<std::size_t>(port)] = true;
    options.ports[static_cast<std::size_t>(port)] = std::move(choice);
    return true;
  };

  CommandLine line(arguments,
                   {{"com1", true}, {"com2", true}, {"com3", true}, {"com4", true}, {"printer", false},
                    {"no-default-ports", false}, {"list-ports", false}, {"help", false, 'h'},
                    {"version", false}},
                   "a device");
  for (int option; (option = line.next()) != CommandLine::kEnd;) {
    switch (option) {
      case CommandLine::kMistake:
        parsed.error = line.error();
        return parsed;
      case kCom1:
      case kCom2:
      case kCom3:
      case kCom4:
        if (line.value().empty()) {
          parsed.error = "option " + line.name() + " needs a device";
          return parsed;
        }
        if (!set_port(option - kCom1, choice_of(line.value()))) return parsed;
        break;
      case kPrinter:
        // The demonstration machine: the printer on COM1 and no host port
        // probed unless named.
        if (!set_port(0, {PortChoice::Kind::kPrinter, {}})) return parsed;
        options.default_ports = false;
        break;
      case kNoDefaultPorts:
        options.default_ports = false;
        break;
      case kListPorts:
        options.list_ports = true;
        break;
      case kHelp:
        options.help = true;
        break;
      case kVersion:
        options.version = true;
        break;
    }
  }
  return parsed;
}

std::string usage() {
  return "Usage: leitmemf [OPTION]...\n"
         "Reads the fiscal memory of a fiscal printer on a serial port into\n"
         "leitmemf.txt and opens it in the editor.\n"
         "\n"
         "In the menu, 1 starts a reading: D for a range of dates, each typed as\n"
         "DDMMYY (day, month, year in two digits: 010395 is 1 March 1995), or C\n"
         "for a range of reduction counters, each typed as four digits (0012).\n"
         "Each field moves on by itself once full; ESC cancels.\n"
         "\n"
         "What is attached to the PC's serial ports:\n"
         "  --com1 DEVICE ... --com4 DEVICE   (also --comN=DEVICE)\n"
         "        DEVICE is a serial device or pseudo-terminal (/dev/ttyUSB0,\n"
         "        /dev/pts/3), 'printer' for the built-in fiscal printer model,\n"
         "        or 'none' for no port at all.\n"
         "  --printer             the built-in fiscal printer on COM1, and no\n"
         "                        other port unless named (--com1 printer\n"
         "                        --no-default-ports)\n"
         "  --no-default-ports    ports not named above are absent\n"
         "  --list-ports          lists the serial devices that could serve as\n"
         "                        COM1 to COM4 here, and whether each can be\n"
         "                        used or why not, and exits\n"
         "  --help                shows this help and exits\n"
         "  --version             shows the version and exits\n"
         "\n"
         "Without an option, COM1 to COM4 are /dev/ttyS0 to /dev/ttyS3, each\n"
         "present where it is a real UART that no session has as its terminal.\n"
         "A device named on the command line that cannot be opened, or that is\n"
         "the console or a session's terminal, stops the program before it starts.\n"
         "The editor is the system's 'edit' command; where there is none, the\n"
         "file opens in $VISUAL, $EDITOR or the system's default editor.\n";
}

std::string version_text() { return "leitmemf " + program_version() + "\n"; }

std::optional<int> answered_at_once(const ParsedOptions& parsed, const std::string& usage_text) {
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "leitmemf: %s\nTry 'leitmemf --help'.\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(usage_text.c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::fputs(version_text().c_str(), stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace host
