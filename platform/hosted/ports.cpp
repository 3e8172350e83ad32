#include "platform/hosted/ports.h"

#include <sys/stat.h>

#include <map>
#include <optional>

#include "platform/wire/device_line.h"
#include "platform/machine/machine.h"
#include "printer/fiscal_printer.h"

namespace hosted {

namespace {

// A host device on the port: the machine owns it, the edge watches it.
void take_device(AttachedPort& port, std::unique_ptr<PolledLine> line) {
  port.watched = line.get();
  port.line = std::move(line);
}

// The device a path names, if it names one.
std::optional<dev_t> device_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

std::string com(int i) { return "COM" + std::to_string(i + 1); }

}  // namespace

std::string default_tty(int port) { return "ttyS" + std::to_string(port); }

std::string default_device(int port, const HostPaths& paths) { return paths.dev + "/" + default_tty(port); }

bool make_ports(const host::Options& options, const SerialOpener& open, const DeviceOwners& owners,
                std::array<AttachedPort, 4>& ports, std::string& error) {
  // One device for two ports is a slip of the operator's, and is said so
  // (the second would find it locked, as if by another program).
  std::map<dev_t, int> named;
  for (int i = 0; i < pc::Machine::kPorts; ++i) {
    const host::PortChoice& choice = options.ports[static_cast<std::size_t>(i)];
    if (choice.kind != host::PortChoice::Kind::kDevice) continue;
    const std::optional<dev_t> device = device_at(choice.device);
    if (!device) continue;
    const auto [first, fresh] = named.emplace(*device, i);
    if (!fresh) {
      error = com(i) + ": " + choice.device + ": is named twice (" + com(first->second) + " is the same device)";
      return false;
    }
  }
  for (int i = 0; i < pc::Machine::kPorts; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const host::PortChoice& choice = options.ports[index];
    AttachedPort& port = ports[index];
    const std::uint16_t standard = pc::Machine::kStandardBase[index];
    switch (choice.kind) {
      case host::PortChoice::Kind::kAbsent:
        break;
      case host::PortChoice::Kind::kPrinter:
        // The printer model runs on the machine's clock, here the real one.
        port.line = std::make_unique<wire::DeviceLine>(std::make_unique<printer::FiscalPrinter>());
        port.base = standard;
        break;
      case host::PortChoice::Kind::kDevice: {
        std::string why;
        take_device(port, open(choice.device, why));
        if (!port.line) {
          error = com(i) + ": " +
                  (why.empty() ? "cannot open " + choice.device : why);
          return false;
        }
        port.base = standard;
        break;
      }
      case host::PortChoice::Kind::kDefault: {
        if (!options.default_ports || !owners.why_not_free(default_tty(i)).empty()) break;
        const std::string path = default_device(i, owners.paths());
        const std::optional<dev_t> device = device_at(path);
        if (device && named.contains(*device)) break;  // the port named for it has it
        std::string why;
        take_device(port, open(path, why));
        if (port.line) port.base = standard;
        break;
      }
    }
    if (!port.line) {
      port.line = std::make_unique<wire::NullLine>();
      port.base = 0;
    }
  }
  return true;
}

}  // namespace hosted
