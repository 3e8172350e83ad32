/*
 * Turns the argument list into a ParsedOptions and answers what needs no run: a wrong command
 * line, the help, the version. parse_options drives a CommandLine, hands each value to a small
 * checker, and returns at the first mistake with its message in parsed.error. The checkers that
 * return a string give an empty one for a good value. The caller passes the result to
 * answered_at_once, which gives an exit status, or nullopt when the program should go on. The help
 * text is built from fixed parts and from those the host supplies in HostHelp.
 */
#include "platform/host/cli/options.h"

#include <cctype>
#include <cstdio>

#include "platform/host/cli/command_line.h"
#include "platform/host/cli/prefix.h"

namespace host {
namespace {

// The two words match only in lower case and in full; any other text, "Printer" included, is taken
// as a device name exactly as typed. An empty value would become a device too, so parse_options
// refuses it before calling here.
PortChoice choice_of(const std::string& value) {
  if (value == "none") return {PortChoice::Kind::kAbsent, {}};
  if (value == "printer") return {PortChoice::Kind::kPrinter, {}};
  return {PortChoice::Kind::kDevice, value};
}

// The options, in the order of their indexes; COM1 to COM4 first.
enum Option {
  // CommandLine::next() returns an option's place in the list given to its constructor, so this
  // order and that of the list in parse_options must change together. The COM options are
  // consecutive from kCom1 because their distance from it is the port's index.
  kCom1, kCom2, kCom3, kCom4, kPrinter, kNoDefaultPorts, kListPorts, kHelp, kVersion, kRead, kOutput, kWait
};

// True for exactly `count` digits and nothing else: no sign, blank or shorter text. Callers rely
// on this before they index into the text or do arithmetic on it.
bool all_digits(const std::string& text, std::size_t count) {
  if (text.size() != count) return false;
  for (const char c : text)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

// Checks nothing itself: both characters must exist and be digits. In "010395", position 2 gives 0
// * 10 + 3 = 3, the month.
int two_digits(const std::string& text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// A date as its fields take it, DDMMYY: the fields refuse a day above 31 and
// a month above 12; a day or month 00 is no date either.
std::string date_mistake(const std::string& date) {
  // Has to come first, since two_digits reads fixed positions. Of the six digits only day and
  // month are judged further, each by itself; the last two may be anything from 00 to 99.
  if (!all_digits(date, 6)) return "--read dates: '" + date + "' is not a date DDMMYY (six digits: 010395)";
  const int day = two_digits(date, 0), month = two_digits(date, 2);
  if (day < 1 || day > 31) return "--read dates: " + date + ": the day must be 01 to 31";
  if (month < 1 || month > 12) return "--read dates: " + date + ": the month must be 01 to 12";
  return {};
}

// The length is exact, so 12 has to be typed as 0012. Every four-digit value passes, which is why
// no range check follows.
std::string counter_mistake(const std::string& counter) {
  if (!all_digits(counter, 4))
    return "--read counters: '" + counter + "' is not a counter of four digits (0000 to 9999)";
  return {};
}

// --read dates FIRST LAST, or --read counters FIRST LAST: the kind is the
// option's value, the two ends the arguments after it.
std::string read_reading(CommandLine& line, Reading& reading) {
  const std::string kind = line.value();
  if (kind != "dates" && kind != "counters")
    return "--read takes 'dates' or 'counters', not '" + kind + "'";
  // Filled in before the ends are known to be good, so after a mistake `reading` may be half set;
  // the caller keeps it only when the returned message is empty.
  reading.by = kind == "dates" ? Reading::By::kDates : Reading::By::kCounters;
  const std::optional<std::string> first = line.further_value();
  // The second end is asked for only if there was a first, so an empty `last` covers both a
  // missing pair and a missing second value. Each successful further_value() also moves the scan
  // on, so line.next() resumes after the two ends.
  const std::optional<std::string> last = first ? line.further_value() : std::nullopt;
  if (!last) {
    return kind == "dates" ? "--read dates needs two dates, DDMMYY DDMMYY (010195 311295)"
                           : "--read counters needs two counters, NNNN NNNN (0001 0010)";
  }
  reading.first = *first;
  reading.last = *last;
  // Checks the ends in the order typed, so with two bad ones the message names the first.
  for (const std::string* end : {&reading.first, &reading.last}) {
    const std::string mistake = kind == "dates" ? date_mistake(*end) : counter_mistake(*end);
    if (!mistake.empty()) return mistake;
  }
  return {};
}

// Writes `seconds` only when the whole value is good; on a mistake the caller's number stays as it
// was.
std::string wait_mistake(const std::string& value, int& seconds) {
  const std::string mistake =
      "--wait: '" + value + "' is not a number of seconds (0 to " + std::to_string(kLongestWait) + ")";
  // Six digits at most keep the number within 999999, so std::stoi below cannot overflow and
  // throw; the empty text, on which it would throw too, goes out here. Leading zeros count towards
  // the length: "000120" is 120, "0000120" is refused.
  if (value.empty() || value.size() > 6) return mistake;
  for (const char c : value)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return mistake;
  const int n = std::stoi(value);
  if (n > kLongestWait) return mistake;
  seconds = n;
  return {};
}

}  // namespace

// Gives nullopt both for an unset variable and for a bad value; `error` tells them apart. It is
// left untouched when `value` is null, so the caller should hand in an empty string.
std::optional<std::uint32_t> capture_limit(const char* value, std::string& error) {
  if (value == nullptr) return std::nullopt;
  const std::string text = value;
  // Set ahead of the checks so that each of them can simply return; it is cleared only once the
  // number is accepted.
  error = std::string(kCaptureLimitVariable) + ": '" + text + "' is not a number of bytes (1 to 4294967295)";
  // The largest accepted number has ten digits. Ten digits reach 9999999999 at most, which fits
  // unsigned long long, so std::stoull cannot overflow.
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (const char c : text)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  const unsigned long long n = std::stoull(text);
  // 4294967295 passes and 4294967296 does not, so the cast to 32 bits below loses nothing.
  if (n == 0 || n > 0xFFFFFFFFull) return std::nullopt;
  error.clear();
  return static_cast<std::uint32_t>(n);
}

ParsedOptions parse_options(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  // Which ports the command line has named so far. --printer marks COM1 as well, so "--printer
  // --com1 none" is refused as naming COM1 twice, in either order.
  std::array<bool, 4> named{};
  auto set_port = [&](int port, PortChoice choice) {
    if (named[static_cast<std::size_t>(port)]) {
      parsed.error = com_name(port) + " is given more than once";
      return false;
    }
    named[static_cast<std::size_t>(port)] = true;
    options.ports[static_cast<std::size_t>(port)] = std::move(choice);
    return true;
  };

  // Same order as the enum above. The last argument is the wording for a missing value of every
  // option; the message comparisons below repeat it letter for letter, so a change here has to be
  // made there too.
  CommandLine line(arguments,
                   {{"com1", true}, {"com2", true}, {"com3", true}, {"com4", true}, {"printer", false},
                    {"no-default-ports", false}, {"list-ports", false}, {"help", false, 'h'},
                    {"version", false}, {"read", true}, {"output", true}, {"wait", true}},
                   "a device");
  // Remember that the option was typed, which its value cannot tell: "--wait 120" asks for the
  // default the help names, yet still needs --read.
  bool output_given = false, wait_given = false;
  // kEnd and kMistake are negative, so they never collide with an option's index, which starts at
  // 0.
  for (int option; (option = line.next()) != CommandLine::kEnd;) {
    switch (option) {
      case CommandLine::kMistake:
        parsed.error = line.error();
        // The message of a missing value names what these take.
        if (parsed.error == "option --read needs a device") {
          parsed.error = "option --read needs dates DDMMYY DDMMYY or counters NNNN NNNN";
        } else if (parsed.error == "option --output needs a device") {
          parsed.error = "option --output needs a file";
        } else if (parsed.error == "option --wait needs a device") {
          parsed.error = "option --wait needs a number of seconds";
        }
        return parsed;
      case kRead: {
        if (options.read) {
          parsed.error = "--read is given more than once";
          return parsed;
        }
        // Read into a local first, so that options.read is set only by a complete, accepted
        // reading.
        Reading reading;
        parsed.error = read_reading(line, reading);
        if (!parsed.error.empty()) return parsed;
        options.read = std::move(reading);
        break;
      }
      case kOutput:
        // Reached by "--output=" or an empty quoted argument, which getopt accepts as a value. A
        // repeated --output is no mistake: the last one counts.
        if (line.value().empty()) {
          parsed.error = "option --output needs a file";
          return parsed;
        }
        options.output = line.value();
        output_given = true;
        break;
      case kWait:
        parsed.error = wait_mistake(line.value(), options.wait_seconds);
        if (!parsed.error.empty()) return parsed;
        wait_given = true;
        break;
      case kCom1:
      case kCom2:
      case kCom3:
      case kCom4:
        if (line.value().empty()) {
          parsed.error = "option " + line.name() + " needs a device";
          return parsed;
        }
        // For --com3 the difference is 2, the index of COM3 in options.ports. On a repeated port
        // set_port has already put the message in parsed.error.
        if (!set_port(option - kCom1, choice_of(line.value()))) return parsed;
        break;
      case kPrinter:
        // The demonstration machine: the printer on COM1 and no host port
        // probed unless named.
        if (!set_port(0, {PortChoice::Kind::kPrinter, {}})) return parsed;
        // Only COM1 and this flag change, so "--printer" and a "--com2 DEVICE" can stand in either
        // order.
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
  // Waits until the whole line is read, since --read may come after --output or --wait. Help and
  // version excuse the missing --read, as no reading will take place. With both options given, the
  // message names --output.
  if ((output_given || wait_given) && !options.read && !options.help && !options.version)
    parsed.error = std::string(output_given ? "--output" : "--wait") + " goes with --read";
  return parsed;
}

// Takes the port's index from 0, while com_numbered takes the number as shown: com_name(0) is
// "COM1".
std::string com_name(int port) { return com_numbered(port + 1); }

std::string com_numbered(int number) { return "COM" + std::to_string(number); }

namespace {

// What --help says of the unattended reading and its exit statuses.
std::string unattended_usage() {
  // The bound comes from kLongestWait, the constant wait_mistake checks against, so help and check
  // agree. The exit statuses are plain text and have to be kept in step with the code by hand.
  return "\n"
         "A reading with nobody at the keyboard (no terminal needed):\n"
         "  --read dates DDMMYY DDMMYY     reads the range of dates (010195 311295)\n"
         "  --read counters NNNN NNNN      reads the range of reduction counters\n"
         "  --output FILE         the reading goes to FILE instead of leitmemf.txt\n"
         "                        (a plain file of its own, replaced only when the\n"
         "                        reading's first byte arrives)\n"
         "  --wait SECONDS        how long the printer's silence is waited out\n"
         "                        before the reading is given up: 0 to " +
         std::to_string(kLongestWait) + ",\n"
         "                        default 120 (it is given up at the first time-out\n"
         "                        after that, or at once in a waiting window)\n"
         "The program runs as ever, with an operator of its own at the keyboard;\n"
         "the editor is not started. --wait bounds every wait for the printer: its\n"
         "answer, each byte of the reading, and a line that does not take the\n"
         "command. The other waits have bounds of their own: the detection's\n"
         "answer (a tenth of a second, two tries) and the emptying of the line\n"
         "before the detection and each command (about 3 s while something keeps\n"
         "sending). Standard error tells what the screens said, and while\n"
         "capturing the bytes received, the rate and the time (in place on a\n"
         "terminal, every 10 s otherwise).\n"
         "\n"
         "Exit status (an interactive run's too, for its last reading), with the\n"
         "last line on standard error saying what the file holds:\n"
         "  0  the reading ended with its end byte and was saved, and is on the\n"
         "     disk (\"the reading is in FILE (N bytes)\"); or none was asked for\n"
         "  1  a port or the file could not be used: the file could not be made\n"
         "     (\"the reading was not saved\"), or a write failed, on a full disk or\n"
         "     past a file-size limit (\"FILE is incomplete: a write failed\"), or\n"
         "     its name was replaced once it was written (\"the reading is not in\n"
         "     FILE, which was replaced: it is kept in NAME\")\n"
         "  2  a wrong command line\n"
         "  3  the reading was cut short: given up before its first byte (\"no\n"
         "     reading was received: FILE is unchanged\") or after it (\"FILE is\n"
         "     incomplete: it holds N bytes\"), or bytes were lost on the line,\n"
         "     or the stream had no end byte within the capture's bound (\"FILE\n"
         "     is incomplete: the reading had no end in N bytes\")\n"
         "  4  the printer refused the reading (NAK or another answer): FILE is\n"
         "     unchanged\n"
         "  5  no printer was detected on the port (--read), or the line kept\n"
         "     sending through every detection for --wait seconds\n"
         "  128+N  ended by signal N, the line saying which and what the file\n"
         "     holds: 143 SIGTERM, 130 SIGINT (on Windows also Ctrl-C and\n"
         "     Ctrl-Break in --read), 129 the terminal hung up or the console was\n"
         "     closed. Signals ignored when the program starts (nohup) stay\n"
         "     ignored. What was received is on the disk whenever the line goes\n"
         "     quiet, so even a kill -9 keeps it.\n";
}

}  // namespace

// The host's parts are joined with nothing in between, so each must bring its own line ends:
// without a final newline, `ports` would run into the --printer line.
std::string usage(const HostHelp& host) {
  return "Usage: leitmemf [OPTION]...\n"
         "Reads the fiscal memory of a fiscal printer on a serial port into\n"
         "leitmemf.txt and opens it in the editor.\n"
         "\n"
         "In the menu, 1 starts a reading: D for a range of dates, each typed as\n"
         "DDMMYY (day, month, year in two digits: 010395 is 1 March 1995), or C\n"
         "for a range of reduction counters, each typed as four digits (0012).\n"
         "Each field moves on by itself once full; ESC cancels.\n"
         "\n"
         "What is attached to the PC's serial ports:\n" +
         host.ports +
         "  --printer             the built-in fiscal printer on COM1, and no\n"
         "                        other port unless named (--com1 printer\n"
         "                        --no-default-ports)\n"
         "  --no-default-ports    ports not named above are absent\n" +
         host.listing +
         "  --help                shows this help and exits\n"
         "  --version             shows the version and exits\n"
         "\n" +
         host.defaults +
         "The editor is the system's 'edit' command; where there is none, the\n" +
         host.editor + unattended_usage();
}

std::string version_text() { return "leitmemf " + program_version() + "\n"; }

// The order decides: a mistake anywhere on the line wins over --help, and --help over --version.
// Mistakes go to standard error with status 2, the texts asked for to standard output with status
// 0. --list-ports is not answered here and gives nullopt.
std::optional<int> answered_at_once(const ParsedOptions& parsed, const std::string& usage_text) {
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\nTry 'leitmemf --help'.\n", prefixed(parsed.error).c_str());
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
