/*
 * Turns the command line's words into options, or into one error, and supplies the help and
 * version texts. parse_options walks the arguments once, left to right: port_option recognises a
 * port's name, choice_of sorts its value, and set_port stores the choice and refuses a second one
 * for the same port. Reading ends at the first error, so the options are complete only when the
 * error is empty.
 */
#include "platform/hosted/options.h"

#include <optional>

#ifndef LEITMEMF_VERSION
#define LEITMEMF_VERSION "1.0"
#endif

namespace hosted {
namespace {

// "--com3" gives 2; anything else nullopt.
std::optional<int> port_option(const std::string& name) {
  // The length is tested first, so name[5] exists and "--com12" matches nothing; "--com0" and
  // "--com5" fall outside the range.
  if (name.size() == 6 && name.compare(0, 5, "--com") == 0 && name[5] >= '1' && name[5] <= '4') {
    return name[5] - '1';
  }
  return std::nullopt;
}

// Only the two exact words are special; any other text, "Printer" included, becomes a device path,
// which is not checked here.
PortChoice choice_of(const std::string& value) {
  if (value == "none") return {PortChoice::Kind::kAbsent, {}};
  if (value == "printer") return {PortChoice::Kind::kPrinter, {}};
  return {PortChoice::Kind::kDevice, value};
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  // Marks ports set by --comN or by --printer alike, so "--printer --com1 none" ends with "COM1 is
  // given more than once".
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

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    const std::size_t eq = arg.find('=');
    // Without an equals sign eq is npos and substr gives the whole argument; "--com2=/dev/ttyS5"
    // gives "--com2".
    const std::string name = arg.substr(0, eq);
    if (auto port = port_option(name)) {
      std::string value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < arguments.size()) {
        // Stepping i here keeps the loop from reading the value again as an option.
        value = arguments[++i];
      } else {
        parsed.error = "option " + name + " needs a device";
        return parsed;
      }
      // Catches both "--com1=" and an empty argument after "--com1".
      if (value.empty()) {
        parsed.error = "option " + name + " needs a device";
        return parsed;
      }
      if (!set_port(*port, choice_of(value))) return parsed;
    } else if (eq != std::string::npos) {
      // Tested before the plain options, so "--help=x" ends here too.
      parsed.error = "option " + name + " takes no value";
      return parsed;
    } else if (arg == "--printer") {
      // The demonstration machine: the printer on COM1 and no host port
      // probed unless named.
      if (!set_port(0, {PortChoice::Kind::kPrinter, {}})) return parsed;
      options.default_ports = false;
    } else if (arg == "--no-default-ports") {
      options.default_ports = false;
    } else if (arg == "--help" || arg == "-h") {
      // Reading goes on, so a bad option after --help still sets the error.
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      parsed.error = "unknown option " + arg;
      return parsed;
    }
  }
  return parsed;
}

std::string usage() {
  return "Usage: leitmemf [OPTION]...\n"
         "Reads the fiscal memory of a fiscal printer on a serial port into\n"
         "leitmemf.txt and opens it in the editor.\n"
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
         "  --help                shows this help and exits\n"
         "  --version             shows the version and exits\n"
         "\n"
         "Without an option, COM1 to COM4 are /dev/ttyS0 to /dev/ttyS3, each\n"
         "present where it exists and can be opened. A device named on the\n"
         "command line that cannot be opened stops the program before it starts.\n"
         "The editor is the system's 'edit' command; where there is none, the\n"
         "file opens in $VISUAL, $EDITOR or the system's default editor.\n";
}

std::string version_text() { return std::string("leitmemf ") + LEITMEMF_VERSION + "\n"; }

}  // namespace hosted
