// The start of a hosted PC, the same on every host: the machine's setup
// from the command line (the program itself reads none), the lines it
// names, the edge and the machine on it, and the program's main.
//
// The OS half gives it an `Os`:
//   using Edge     the edge; made with no arguments, touching nothing of the
//                  terminal or console until start() (which throws
//                  std::exception when it cannot take it); watch(Watched&)
//                  adds a line to its waits; restore() gives the terminal
//                  back without a word
//   using Watched  the host lines the edge watches
//   usage()        the text --help shows
//   answered(code) a command line was answered at once with `code`
//   list_ports()   lists the host's ports on standard output; the status
//   cannot_start() why the program cannot run here (one line), if it cannot
//   devices(options) the DeviceSource<Watched> its ports are made from
//   before_start() last preparations before the edge is made
//   say(line)      one line on standard error, as the program's last words
//
// and, for a reading with nobody at the keyboard (--read, unattended.h),
// which needs no terminal or console and is made on an edge of its own:
//   using Edge     also made with a std::unique_ptr<Screen>
//   unattended()      last preparations for it, before anything is opened
//   unattended_host() how its capture file is made and standard error written
//   com1_default(options) the device COM1 is where the options leave it to
//                     the host; empty: none
#pragma once

#include <cstddef>
#include <cstdint>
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

template <class Os>
int start(const std::vector<std::string>& arguments, Os& os, int (*program)()) {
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

  AttachedPorts<typename Os::Watched> ports;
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
    typename Os::Edge edge;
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
