// The Windows PC's start: the process's own main. It reads the machine's
// setup from the command line (the Linux program's options, COM ports by
// their Windows names), makes the machine with its lines and the console,
// and starts the program's main.
//
// platform/pc.h is not included here: it renames main for the program.
#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/wire/device_line.h"
#include "platform/hosted/cli/options.h"
#include "platform/machine/machine.h"
#include "platform/windows/com_line.h"
#include "platform/windows/last_words.h"
#include "platform/windows/port_menu.h"
#include "platform/windows/windows_edge.h"
#include "printer/fiscal_printer.h"

int dos_main();

namespace {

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
         "  --com1 PORT ... --com4 PORT   (also --comN=PORT)\n"
         "        PORT is a COM port of this computer (COM5, COM12), 'printer'\n"
         "        for the built-in fiscal printer model, or 'none' for no port.\n"
         "  --printer             the built-in fiscal printer on COM1, and no\n"
         "                        other port unless named (--com1 printer\n"
         "                        --no-default-ports)\n"
         "  --no-default-ports    ports not named above are absent\n"
         "  --list-ports          lists this computer's COM ports and exits\n"
         "  --help                shows this help and exits\n"
         "  --version             shows the version and exits\n"
         "\n"
         "Without a --comN option, COM1 to COM4 are the first four serial ports\n"
         "this computer lists, lowest number first, Bluetooth ports left out (a\n"
         "USB adapter on COM5 is COM1 when it is the only one); --list-ports\n"
         "shows which is which. With one, the ports not named are this computer's\n"
         "COM ports of the same number. Each is present where it can be opened. A\n"
         "port named on the command line that cannot be opened stops the program\n"
         "before it starts.\n"
         "The editor is the system's 'edit' command; where there is none, the\n"
         "file opens in %VISUAL%, %EDITOR% or Notepad. Programs are looked for\n"
         "in the PATH's full paths only, never in the current folder.\n";
}

struct Port {
  std::unique_ptr<pc::Line> line;
  windows::ComLine* com = nullptr;  // the same line, when it is a COM port
  std::uint16_t base = 0;           // 0: absent
};

// Makes the four ports from the command line's choices. A port named that
// cannot be opened is an error; a default one that cannot is simply absent.
bool make_ports(const hosted::Options& options, std::array<Port, 4>& ports, std::string& error) {
  for (int i = 0; i < pc::Machine::kPorts; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const hosted::PortChoice& choice = options.ports[index];
    Port& port = ports[index];
    const std::uint16_t standard = pc::Machine::kStandardBase[index];
    using Kind = hosted::PortChoice::Kind;
    if (choice.kind == Kind::kPrinter) {
      port.line = std::make_unique<emulated::DeviceLine>(std::make_unique<printer::FiscalPrinter>());
      port.base = standard;
    } else if (choice.kind == Kind::kDevice || (choice.kind == Kind::kDefault && options.default_ports)) {
      const std::string name = choice.kind == Kind::kDevice ? choice.device : windows::default_port(options, i);
      std::string why;
      auto line = windows::ComLine::open(name, why);
      if (!line && choice.kind == Kind::kDevice) {
        error = "COM" + std::to_string(i + 1) + ": " + why;
        return false;
      }
      if (line) {
        port.com = line.get();
        port.line = std::move(line);
        port.base = standard;
      }
    }
    if (!port.line) port.line = std::make_unique<emulated::NullLine>();
  }
  return true;
}

int list_ports() {
  std::fputs(windows::port_listing(windows::listed_ports()).c_str(), stdout);
  return 0;
}

// The Windows PC: its edge and the machine on it, in that order of making.
struct WindowsPc {
  windows::WindowsEdge edge;
  pc::Machine machine{edge};
};

}  // namespace

int main(int argc, char** argv) {
  // A DLL loaded at run time comes from the system directory only, never
  // from beside the exe or the working directory (Downloads, a USB stick).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  windows::hold_window_at_exit();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const hosted::ParsedOptions parsed = hosted::parse_options(arguments);
  if (const std::optional<int> code = hosted::answered_at_once(parsed, usage())) {
    if (*code != 0) windows::said_last();  // the option's mistake, on standard error
    return *code;
  }
  if (parsed.options.list_ports) return list_ports();

  std::array<Port, 4> ports;
  std::string error;
  if (!make_ports(parsed.options, ports, error)) {
    windows::say_last("leitmemf: " + error);
    return 1;
  }

  try {
    // Every end of the program is std::exit, which destroys static objects
    // only: the machine goes first and with it the COM lines, which give
    // their ports back the settings they had; then the edge.
    static std::optional<WindowsPc> the_pc;
    the_pc.emplace();
    WindowsPc& pc = *the_pc;
    for (int i = 0; i < pc::Machine::kPorts; ++i) {
      auto& port = ports[static_cast<std::size_t>(i)];
      if (port.com != nullptr) pc.edge.watch(port.com);
      pc.machine.attach(i, std::move(port.line), port.base);
    }
    pc::set_machine(&pc.machine);
    try {
      pc.edge.start();
    } catch (const std::exception& e) {
      pc.edge.restore_console();
      windows::say_last(std::string("leitmemf: ") + e.what());
      return 1;
    }
    pc.machine.exit(dos_main());
  } catch (const std::exception& e) {
    windows::say_last(std::string("leitmemf: ") + e.what());
    return 1;
  }
}
