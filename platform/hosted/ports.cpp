#include "platform/hosted/ports.h"

#include <unistd.h>

#include "platform/wire/device_line.h"
#include "platform/machine/machine.h"
#include "printer/fiscal_printer.h"

namespace hosted {

std::string default_device(int port) { return "/dev/ttyS" + std::to_string(port); }

bool make_ports(const Options& options, const SerialOpener& open,
                std::array<AttachedPort, 4>& ports, std::string& error) {
  for (int i = 0; i < pc::Machine::kPorts; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const PortChoice& choice = options.ports[index];
    AttachedPort& port = ports[index];
    const std::uint16_t standard = pc::Machine::kStandardBase[index];
    switch (choice.kind) {
      case PortChoice::Kind::kAbsent:
        break;
      case PortChoice::Kind::kPrinter:
        // The printer model runs on the machine's clock, here the real one.
        port.line = std::make_unique<emulated::DeviceLine>(std::make_unique<printer::FiscalPrinter>());
        port.base = standard;
        break;
      case PortChoice::Kind::kDevice: {
        std::string why;
        port.line = open(choice.device, why);
        if (!port.line) {
          error = "COM" + std::to_string(i + 1) + ": " +
                  (why.empty() ? "cannot open " + choice.device : why);
          return false;
        }
        port.base = standard;
        break;
      }
      case PortChoice::Kind::kDefault: {
        if (!options.default_ports) break;
        const std::string device = default_device(i);
        if (access(device.c_str(), F_OK) != 0) break;
        std::string why;
        port.line = open(device, why);
        if (port.line) port.base = standard;
        break;
      }
    }
    if (!port.line) {
      port.line = std::make_unique<emulated::NullLine>();
      port.base = 0;
    }
  }
  return true;
}

}  // namespace hosted
