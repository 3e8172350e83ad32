// The hosted PC's start: the process's own main. It reads the machine's
// setup from the command line (the program itself reads none), makes the
// machine with its lines and the terminal, and starts the program's main.
//
// pc.h is not included here: it renames main for the program.
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/create_file.h"
#include "platform/host/unattended.h"
#include "platform/hosted/serial/device_owner.h"
#include "platform/hosted/hosted_edge.h"
#include "platform/host/cli/options.h"
#include "platform/hosted/port_list.h"
#include "platform/hosted/ports.h"
#include "platform/hosted/serial/serial_line.h"
#include "platform/machine/machine.h"

int dos_main();

namespace {

// Curses draws Unicode through the locale's character set. A plain C locale
// (no LANG at all) would turn every block and accent into '?': take UTF-8,
// which every terminal of today speaks.
void choose_locale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
      std::setlocale(LC_CTYPE, "C.UTF-8");
    }
  }
}

void write_error(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The hosted PC: its edge and the machine on it, in that order of making.
struct HostedPc {
  hosted::HostedEdge edge;
  pc::Machine machine{edge};
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const host::ParsedOptions parsed = host::parse_options(arguments);
  if (const std::optional<int> code = host::answered_at_once(parsed, host::usage())) return *code;
  const hosted::DeviceOwners owners;
  if (parsed.options.list_ports) {
    std::fputs(hosted::list_ports(owners).c_str(), stdout);
    return 0;
  }
  const bool unattended = parsed.options.read.has_value();
  if (unattended) {
    if (const std::string refusal = host::output_refusal(parsed.options.output); !refusal.empty()) {
      std::fprintf(stderr, "leitmemf: %s\n", refusal.c_str());
      return 1;
    }
  } else if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("leitmemf: needs a terminal: standard input and output must be a terminal\n",
               stderr);
    return 1;
  }

  std::array<hosted::AttachedPort, 4> ports;
  std::string error;
  const hosted::SerialOpener open = [&owners](const std::string& path, std::string& why) {
    return hosted::open_serial_line(path, why, owners);
  };
  if (!hosted::make_ports(parsed.options, open, owners, ports, error)) {
    std::fprintf(stderr, "leitmemf: %s\n", error.c_str());
    return 1;
  }

  choose_locale();
  try {
    // The PC lives as long as the process, not as long as this function:
    // every end of the program is std::exit (the program's own exit, a
    // signal, a hang-up), which destroys static objects only. The machine
    // goes first and with it the serial lines, which give their devices back
    // the settings they had; then the edge.
    static std::optional<host::Unattended> operator_at_keyboard;  // made first, so gone last
    static std::optional<HostedPc> the_pc;
    the_pc.emplace();
    HostedPc& pc = *the_pc;
    for (int i = 0; i < pc::Machine::kPorts; ++i) {
      auto& port = ports[static_cast<std::size_t>(i)];
      pc.machine.attach(i, std::move(port.line), port.base);
      if (port.watched != nullptr) pc.edge.watch(*port.watched);
    }
    pc::set_machine(&pc.machine);
    if (unattended) {
      operator_at_keyboard.emplace(parsed.options, host::port_text(parsed.options, 0, "/dev/ttyS0"),
                                   host::Unattended::Host{files::create_regular, write_error, isatty(STDERR_FILENO) != 0});
      pc.edge.start_unattended(*operator_at_keyboard);
      pc.machine.exit(dos_main());
    }
    try {
      pc.edge.start();
    } catch (const std::exception& e) {
      pc.edge.restore_terminal();
      std::fprintf(stderr, "leitmemf: %s\n", e.what());
      return 1;
    }
    pc.machine.exit(dos_main());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "leitmemf: %s\n", e.what());
    return 1;
  }
}
