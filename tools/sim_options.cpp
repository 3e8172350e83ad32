/*
 * Turns the argument list into an Options value, or into nullopt with a message for the user. A
 * command-line reader hands over one option at a time; flags set their field directly, while
 * values pass through two small text converters and a range check before they are stored. The
 * first mistake ends parsing, so a caller gets either a complete set of options or none. Options
 * that are not given keep the defaults of the Options struct. The help text is a fixed string kept
 * beside the parser.
 */
#include "sim_options.h"

#include <charconv>
#include <limits>

#include "platform/host/cli/command_line.h"

namespace ecfsim {

namespace {

// A byte in hexadecimal: "06", "0x15", "ff".
std::optional<std::uint8_t> hex_byte(std::string_view s) {
  // from_chars does not accept a 0x prefix in base 16, so it comes off here. A bare "0x" is too
  // short to be stripped and fails below, because conversion stops at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  // With at most two digits the value cannot exceed 255, so the cast at the end loses nothing.
  // "006" is refused for its length although its value would fit.
  if (s.empty() || s.size() > 2) return std::nullopt;
  unsigned v = 0;
  // Parsing may stop early and still report success: "1g" gives 1 with end at the g. Comparing end
  // with the end of the text refuses such leftovers.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// A count, with an optional binary suffix for sizes: 4096, 64K, 8M, 1G.
std::optional<std::uint64_t> count(std::string_view s, bool suffixes = false) {
  std::uint64_t scale = 1;
  if (suffixes && !s.empty()) {
    switch (s.back()) {
      case 'K': case 'k': scale = 1ull << 10; break;
      case 'M': case 'm': scale = 1ull << 20; break;
      case 'G': case 'g': scale = 1ull << 30; break;
      default: break;
    }
    // Only a recognised suffix is cut off. Any other letter stays in the text and makes the
    // conversion fail, and "K" alone leaves an empty string, which is refused next.
    if (scale != 1) s.remove_suffix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  // Checked by division before multiplying, since an unsigned product would wrap silently. With G
  // the largest count that passes is 17179869183; one more would reach 2^64.
  if (v > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
  return v * scale;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  // The enumerators stand in the same order as the table below, and only position ties the two
  // together. Add or move an option in both places at once.
  enum Option {
    kHelp, kVersion, kFast, kOnce, kSilent, kNak, kIgnoreFlow, kTruncate, kDcdOff, kDevice, kRecord,
    kFirstByte, kStatus, kNoise, kStatusBytes, kReplyDelay, kFlowLag, kDays, kSize, kBaud, kEndless, kFlood,
    kRefuseReading, kPauseAfter, kPauseFor,
  };
  host::CommandLine line(
      args,
      {{"help", false, 'h'}, {"version", false}, {"fast", false}, {"once", false}, {"silent", false},
       {"nak", false}, {"ignore-flow", false}, {"truncate", false}, {"dcd-off", false},
       {"device", true}, {"record", true}, {"first-byte", true}, {"status", true}, {"noise", true},
       {"status-bytes", true}, {"reply-delay", true}, {"flow-lag", true}, {"days", true},
       {"size", true}, {"baud", true}, {"endless", false}, {"flood", false},
       {"refuse-reading", true}, {"pause-after", true}, {"pause-for", true}},
      "a value");
  Options o;
  // Reads the current option's value and checks it against both limits, inclusive. On failure it
  // fills in the error itself, so callers just return nullopt.
  auto number = [&](std::uint64_t low, std::uint64_t high, bool suffixes = false) -> std::optional<std::uint64_t> {
    auto n = count(line.value(), suffixes);
    if (!n || *n < low || *n > high) {
      error = line.name() + ": not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " +
              line.value();
      return std::nullopt;
    }
    return n;
  };
  // Takes the text as a parameter, unlike number, because --status and --noise also convert
  // further values after the first.
  auto byte = [&](const std::string& text) -> std::optional<std::uint8_t> {
    auto b = hex_byte(text);
    if (!b) error = line.name() + ": not a byte in hexadecimal: " + text;
    return b;
  };

  for (int option; (option = line.next()) != host::CommandLine::kEnd;) {
    switch (option) {
      case host::CommandLine::kMistake:
        error = line.error();
        return std::nullopt;
      case kHelp: o.help = true; break;
      case kVersion: o.version = true; break;
      case kFast: o.fast = true; break;
      case kOnce: o.once = true; break;
      case kSilent: o.faults.silent = true; break;
      case kNak: o.faults.nak = true; break;
      case kIgnoreFlow: o.faults.ignore_flow_control = true; break;
      case kTruncate: o.faults.truncate = true; break;
      case kDcdOff: o.faults.dcd_off = true; break;
      case kEndless:
        // A reading that never ends: data without end and no end byte.
        o.size = std::numeric_limits<std::uint64_t>::max();
        // A later --size replaces the length set here, but truncate stays on.
        o.faults.truncate = true;
        break;
      case kFlood:
        o.faults.flood = true;
        // No option turns fast off again, so this holds wherever --flood stands among the
        // arguments.
        o.fast = true;
        break;
      case kDevice: o.device = line.value(); break;
      case kRecord: o.record = line.value(); break;
      case kFirstByte: {
        auto b = byte(line.value());
        if (!b) return std::nullopt;
        o.faults.first_byte = *b;
        break;
      }
      case kRefuseReading: {
        auto b = byte(line.value());
        if (!b) return std::nullopt;
        o.faults.reading_reply = *b;
        break;
      }
      case kPauseAfter: {
        // The upper limit is 2^40 bytes: 1024G is accepted, 1025G is not.
        auto n = number(0, std::uint64_t{1} << 40, true);
        if (!n) return std::nullopt;
        o.faults.stall_after = *n;
        break;
      }
      case kPauseFor: {
        auto n = number(0, 3'600'000);
        if (!n) return std::nullopt;
        // Milliseconds become microseconds: 2000 gives 2000000. The product is computed in 64
        // bits, as the largest value, 3600000000, would not fit a signed 32-bit integer.
        o.faults.stall_for = *n * 1000;
        break;
      }
      case kStatus: {
        auto s1 = byte(line.value());
        if (!s1) return std::nullopt;
        // The second byte is a separate argument value, so it has to be fetched before the loop
        // moves on to the next option.
        std::optional<std::string> second = line.further_value();
        if (!second) {
          error = "--status needs two bytes";
          return std::nullopt;
        }
        auto s2 = byte(*second);
        if (!s2) return std::nullopt;
        o.faults.status1 = *s1;
        o.faults.status2 = *s2;
        break;
      }
      case kNoise: {
        // A repeated --noise replaces the earlier bytes instead of adding to them.
        o.faults.noise.clear();
        // The first value comes from value(), the others from further_value() until it gives
        // nothing: "--noise 41 42" stores 0x41, then 0x42.
        for (std::optional<std::string> text = line.value(); text; text = line.further_value()) {
          auto b = byte(*text);
          if (!b) return std::nullopt;
          o.faults.noise.push_back(*b);
        }
        break;
      }
      case kStatusBytes: {
        auto n = number(0, 2);
        if (!n) return std::nullopt;
        o.faults.status_bytes = static_cast<int>(*n);
        break;
      }
      case kReplyDelay: {
        auto n = number(0, 3'600'000);
        if (!n) return std::nullopt;
        o.faults.reply_delay = *n * 1000;
        break;
      }
      case kFlowLag: {
        auto n = number(0, 1'000'000);
        if (!n) return std::nullopt;
        // The range check above keeps the number well within int, so the cast is exact.
        o.faults.flow_lag = static_cast<int>(*n);
        break;
      }
      case kDays: {
        auto n = number(0, 9999);
        if (!n) return std::nullopt;
        o.days = static_cast<int>(*n);
        break;
      }
      case kSize: {
        auto n = number(0, std::uint64_t{1} << 40, true);
        if (!n) return std::nullopt;
        o.size = *n;
        break;
      }
      case kBaud: {
        // The lower limit also keeps a zero speed out of Options.
        auto n = number(50, 4'000'000);
        if (!n) return std::nullopt;
        o.baud = static_cast<unsigned>(*n);
        break;
      }
    }
  }
  // Reached only when every argument was accepted. --help and --version merely set flags and do
  // not stop the loop, so a mistake after them still gives nullopt.
  return o;
}

// The defaults quoted in the text are typed by hand: 9600 and 400 repeat the initialisers in
// Options and must be changed together with them.
std::string usage() {
  return R"(Usage: ecfsim [OPTION]...
Serves a simulated fiscal printer on a new pseudo-terminal (its path is
printed as "ecfsim: printer on PATH") or on a serial device, until SIGINT,
SIGTERM or SIGHUP.

Line:
  --device PATH       serve on this serial device instead of a new pseudo-terminal
  --baud N            line speed, 8N1 (default 9600); bytes are paced to it
  --fast              no pacing: send as fast as the reader takes the bytes
  --record FILE       write every byte sent to FILE too, in order
  --once              end once one reading has been answered and taken

Fiscal memory:
  --days N            reductions in the fiscal memory (default 400)
  --size BYTES        every reading sends exactly BYTES data bytes (K, M, G: binary)
  --endless           every reading sends data without end, and no end byte

Misbehaviour:
  --silent            answer nothing
  --nak               answer every frame with NAK (15)
  --first-byte HEX    answer with this byte instead of ACK (06)
  --refuse-reading HEX  answer the reading command alone with this byte instead
                      of ACK (15: NAK); the status request is answered as ever
  --status-bytes N    send only N (0 to 2) status bytes after ACK
  --status HEX HEX    status bytes to report (ORed into the command's own; the
                      printer acts as ever: "--status 00 40", a full fiscal
                      memory, still sends the reading)
  --reply-delay MS    from a frame's last byte to the reply (default 5)
  --noise HEX...      send these bytes unasked once the line is up
  --ignore-flow       go on sending while DSR is off (serial devices)
  --flow-lag N        bytes still sent after DSR drops (default 2; serial devices)
  --truncate          end a reading without its end byte 03
  --pause-after BYTES a reading pauses once after this many data bytes
  --pause-for MS      for this long (default 2000)
  --dcd-off           hold DCD off (serial devices)
  --flood             send unasked without end and without pause, as fast as
                      the reader takes it (implies --fast), answers between

  --help              shows this help and exits
  --version           shows the version and exits

Every option that takes a value takes it as --option VALUE or --option=VALUE.

On a pseudo-terminal there are no modem lines: the printer sees DSR on, and
the kernel holds it back when the reader stops reading.
)";
}

}  // namespace ecfsim
