#include "sim_options.h"

#include <charconv>
#include <limits>

namespace ecfsim {

namespace {

// A byte in hexadecimal: "06", "0x15", "ff".
std::optional<std::uint8_t> hex_byte(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.empty() || s.size() > 2) return std::nullopt;
  unsigned v = 0;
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
    if (scale != 1) s.remove_suffix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  if (v > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
  return v * scale;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options o;
  std::size_t i = 0;
  // The value after option `name`, if there is one.
  auto value = [&](const std::string& name) -> std::optional<std::string> {
    if (i + 1 >= args.size()) {
      error = name + " needs a value";
      return std::nullopt;
    }
    return args[++i];
  };
  auto number = [&](const std::string& name, std::uint64_t low, std::uint64_t high,
                    bool suffixes = false) -> std::optional<std::uint64_t> {
    auto v = value(name);
    if (!v) return std::nullopt;
    auto n = count(*v, suffixes);
    if (!n || *n < low || *n > high) {
      error = name + ": not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " + *v;
      return std::nullopt;
    }
    return n;
  };
  auto byte = [&](const std::string& name) -> std::optional<std::uint8_t> {
    auto v = value(name);
    if (!v) return std::nullopt;
    auto b = hex_byte(*v);
    if (!b) error = name + ": not a byte in hexadecimal: " + *v;
    return b;
  };

  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--once") {
      o.once = true;
    } else if (a == "--silent") {
      o.faults.silent = true;
    } else if (a == "--nak") {
      o.faults.nak = true;
    } else if (a == "--ignore-flow") {
      o.faults.ignore_flow_control = true;
    } else if (a == "--truncate") {
      o.faults.truncate = true;
    } else if (a == "--dcd-off") {
      o.faults.dcd_off = true;
    } else if (a == "--device") {
      auto v = value(a);
      if (!v) return std::nullopt;
      o.device = *v;
    } else if (a == "--record") {
      auto v = value(a);
      if (!v) return std::nullopt;
      o.record = *v;
    } else if (a == "--first-byte") {
      auto b = byte(a);
      if (!b) return std::nullopt;
      o.faults.first_byte = *b;
    } else if (a == "--status") {
      auto s1 = byte(a);
      if (!s1) return std::nullopt;
      auto s2 = byte(a);
      if (!s2) return std::nullopt;
      o.faults.status1 = *s1;
      o.faults.status2 = *s2;
    } else if (a == "--noise") {
      o.faults.noise.clear();
      while (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
        auto b = hex_byte(args[i + 1]);
        if (!b) {
          error = "--noise: not a byte in hexadecimal: " + args[i + 1];
          return std::nullopt;
        }
        o.faults.noise.push_back(*b);
        ++i;
      }
      if (o.faults.noise.empty()) {
        error = "--noise needs at least one byte";
        return std::nullopt;
      }
    } else if (a == "--status-bytes") {
      auto n = number(a, 0, 2);
      if (!n) return std::nullopt;
      o.faults.status_bytes = static_cast<int>(*n);
    } else if (a == "--reply-delay") {
      auto n = number(a, 0, 3'600'000);
      if (!n) return std::nullopt;
      o.faults.reply_delay = *n * 1000;
    } else if (a == "--flow-lag") {
      auto n = number(a, 0, 1'000'000);
      if (!n) return std::nullopt;
      o.faults.flow_lag = static_cast<int>(*n);
    } else if (a == "--days") {
      auto n = number(a, 0, 9999);
      if (!n) return std::nullopt;
      o.days = static_cast<int>(*n);
    } else if (a == "--size") {
      auto n = number(a, 0, std::uint64_t{1} << 40, true);
      if (!n) return std::nullopt;
      o.size = *n;
    } else if (a == "--baud") {
      auto n = number(a, 50, 4'000'000);
      if (!n) return std::nullopt;
      o.baud = static_cast<unsigned>(*n);
    } else {
      error = "unknown option: " + a;
      return std::nullopt;
    }
  }
  return o;
}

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

Misbehaviour:
  --silent            answer nothing
  --nak               answer every frame with NAK (15)
  --first-byte HEX    answer with this byte instead of ACK (06)
  --status-bytes N    send only N (0 to 2) status bytes after ACK
  --status HEX HEX    status bytes to report (ORed into the command's own)
  --reply-delay MS    from a frame's last byte to the reply (default 5)
  --noise HEX...      send these bytes unasked once the line is up
  --ignore-flow       go on sending while DSR is off (serial devices)
  --flow-lag N        bytes still sent after DSR drops (default 2; serial devices)
  --truncate          end a reading without its end byte 03
  --dcd-off           hold DCD off (serial devices)

On a pseudo-terminal there are no modem lines: the printer sees DSR on, and
the kernel holds it back when the reader stops reading.
)";
}

}  // namespace ecfsim
