// The start of a hosted PC, the same on every host: the machine's setup
// from the command line (the program itself reads none), the lines it
// names, the edge and the machine on it, and the program's main.
//
// The OS half gives it an `Os` (the concept below, which the compiler holds
// each half to): its edge, the help, the port list, why it cannot run here,
// how its ports are made, and its last words; and, for a reading with
// nobody at the keyboard (--read, unattended.h), which needs no terminal or
// console and is made on an edge of its own, how that is prepared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <concepts>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/cli/options.h"
#include "platform/host/cli/prefix.h"
#include "platform/host/com_ports.h"
#include "platform/host/screen.h"
#include "platform/host/unattended.h"
#include "platform/machine/machine.h"

namespace host {

template <class O>
concept Os = requires(O os, typename O::Edge& edge, HostLine& line, const Options& options, const std::string& said,
                      int code) {
  // The edge; made with no arguments, touching nothing of the terminal or
  // console until start() (which throws std::exception when it cannot take
  // it), or on a screen of its own (the unattended reading's); watch(line)
  // adds a host line to its waits; restore() gives the terminal back
  // without a word.
  requires std::derived_from<typename O::Edge, pc::Edge>;
  requires std::default_initializable<typename O::Edge>;
  requires std::constructible_from<typename O::Edge, std::unique_ptr<Screen>>;
  edge.watch(line);
  edge.start();
  edge.restore();
  // The text --help shows.
  { os.usage() } -> std::convertible_to<std::string>;
  // A command line was answered at once with `code`.
  os.answered(code);
  // Lists the host's ports on standard output; gives the status.
  { os.list_ports() } -> std::same_as<int>;
  // Why the program cannot run here (one line), if it cannot.
  { os.cannot_start() } -> std::same_as<std::optional<std::string>>;
  // What its ports are made from.
  { os.devices(options) } -> std::same_as<DeviceSource>;
  // Last preparations before the edge is made.
  os.before_start();
  // One line on standard error, as the program's last words.
  os.say(said);
  // Last preparations for a reading with nobody at the keyboard, before
  // anything is opened; how its capture file is made and standard error
  // written; the device COM1 is where the options leave it to the host
  // (empty: none).
  os.unattended();
  { os.unattended_host() } -> std::same_as<Unattended::Host>;
  { os.com1_default(options) } -> std::convertible_to<std::string>;
};

template <Os O>
int start(const std::vector<std::string>& arguments, O& os, int (*program)()) {
  const ParsedOptions parsed = parse_options(arguments);
  if (const std::optional<int> code = answered_at_once(parsed, os.usage())) {
    os.answered(*code);
    return *code;
  }
  if (parsed.options.list_ports) return os.list_ports();
  const bool unattended = parsed.options.read.has_value();
  if (unattended) {
    os.unattended();
    // Before anything is opened or the printer asked: the file the reading
    // would be written to, by the OS half's own rule.
    const std::string file = parsed.options.output.empty() ? "leitmemf.txt" : parsed.options.output;
    if (const Unattended::Host host = os.unattended_host(); host.refusal) {
      if (const int why = host.refusal(file.c_str()); why != 0) {
        os.say(prefixed(file_refusal(file, why)));
        return 1;
      }
    }
  } else if (const std::optional<std::string> why = os.cannot_start()) {
    os.say(*why);
    return 1;
  }

  std::string limit_error;
  const std::optional<std::uint32_t> limit = capture_limit(std::getenv(kCaptureLimitVariable), limit_error);
  if (!limit_error.empty()) {
    os.say(prefixed(limit_error));
    return 2;
  }

  AttachedPorts ports;
  std::string error;
  if (!make_ports(parsed.options, os.devices(parsed.options), ports, error)) {
    os.say(prefixed(error));
    return 1;
  }

  os.before_start();
  // The edge and the machine on it, in that order of making.
  struct Pc {
    Pc() = default;
    explicit Pc(std::unique_ptr<Screen> screen) : edge(std::move(screen)) {}
    typename O::Edge edge;
    pc::Machine machine{edge};
  };
  try {
    // The PC lives as long as the process, not as long as this function:
    // every end of the program is std::exit (the program's own exit, a
    // signal, a hang-up, the console closed), which destroys static
    // objects only. The machine goes first and with it the host lines,
    // which give their devices back the settings they had; then the edge.
    static std::optional<Pc> the_pc;
    if (unattended) {
      the_pc.emplace(std::make_unique<Unattended>(
          parsed.options, port_text(parsed.options, 0, os.com1_default(parsed.options)), os.unattended_host()));
    } else {
      the_pc.emplace();
    }
    Pc& pc = *the_pc;
    for (int i = 0; i < pc::Machine::kPorts; ++i) {
      auto& port = ports[static_cast<std::size_t>(i)];
      if (port.watched != nullptr) pc.edge.watch(*port.watched);
      pc.machine.attach(i, std::move(port.line), port.base);
    }
    if (limit) pc.machine.set_capture_limit(*limit);
    pc::set_machine(&pc.machine);
    try {
      pc.edge.start();
    } catch (const std::exception& e) {
      pc.edge.restore();
      os.say(prefixed(e.what()));
      return 1;
    }
    pc.machine.exit(program());
  } catch (const std::exception& e) {
    os.say(prefixed(e.what()));
    return 1;
  }
}

}  // namespace host
