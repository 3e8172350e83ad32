// The lines attached to COM1-COM4, made from the command line's choices, the
// same on every host. The OS half says only how a device is opened, which
// device a port is without options, and which names are one device.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/host/cli/options.h"
#include "platform/host/host_line.h"
#include "platform/machine/line.h"
#include "platform/machine/machine.h"
#include "platform/wire/device_line.h"
#include "printer/fiscal_printer.h"

namespace host {

// One port as made.
struct AttachedPort {
  std::unique_ptr<pc::Line> line;  // for the machine, which owns it
  std::uint16_t base = 0;          // 0: the port is absent
  HostLine* watched = nullptr;     // the same line where it is a host device, which the edge's waits watch
};

using AttachedPorts = std::array<AttachedPort, pc::Machine::kPorts>;

// What the OS half gives make_ports.
struct DeviceSource {
  // Opens a device: the one a port is named for, or a port's default. On
  // failure gives null and, where it can, one line in `why` that names the
  // device.
  std::function<std::unique_ptr<HostLine>(const std::string& name, std::string& why)> open;
  // A line on a port's default device that opens it only when the program
  // turns the port on (host::Opening::kWhenTurnedOn): nothing is opened
  // here.
  std::function<std::unique_ptr<HostLine>(const std::string& name)> later;
  // Where set, the line of every port the options leave to its default: one
  // whose device the OS's list of ports gives each time it opens
  // (Port::follows_listing; Windows with no port named), present whether
  // the list has a device for it now or not; default_device is not asked.
  std::function<std::unique_ptr<HostLine>(int port)> following = nullptr;
  // The device that is COM(port+1) when the options name none, or empty
  // where the OS has none to offer for it (none there, or not free).
  std::function<std::string(int port)> default_device;
  // Which device a name is, where the OS can tell without opening it (no
  // answer: it cannot tell). Two names of one device are one device.
  std::function<std::optional<std::uint64_t>(const std::string& name)> identity;
};

// Makes the four ports. A device the options name is opened here, before
// anything is shown: one that cannot be, or that they name for two ports,
// is an error (one line in `error`, naming the port). A port the options
// leave to its default is present only where the OS offers a device for it
// and no port named is that device (otherwise it is absent); its device is
// opened once the program turns the port on, and is an absent port if it
// does not open then.
inline bool make_ports(const Options& options, const DeviceSource& source, AttachedPorts& ports,
                       std::string& error) {
  using Kind = PortChoice::Kind;
  auto identity = [&source](const std::string& name) {
    return source.identity ? source.identity(name) : std::nullopt;
  };
  // One device for two ports is a slip of the operator's, and is said so
  // (the second would find it locked, as if by another program).
  std::map<std::uint64_t, int> named;
  for (int i = 0; i < pc::Machine::kPorts; ++i) {
    const PortChoice& choice = options.ports[static_cast<std::size_t>(i)];
    if (choice.kind != Kind::kDevice) continue;
    const std::optional<std::uint64_t> device = identity(choice.device);
    if (!device) continue;
    const auto [first, fresh] = named.emplace(*device, i);
    if (!fresh) {
      error = com_name(i) + ": " + choice.device + ": is named twice (" + com_name(first->second) +
              " is the same device)";
      return false;
    }
  }
  for (int i = 0; i < pc::Machine::kPorts; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const PortChoice& choice = options.ports[index];
    AttachedPort& port = ports[index];
    const std::uint16_t standard = pc::Machine::kStandardBase[index];
    auto take = [&port](std::unique_ptr<HostLine> line) {
      port.watched = line.get();
      port.line = std::move(line);
    };
    switch (choice.kind) {
      case Kind::kAbsent:
        break;
      case Kind::kPrinter:
        // The printer model runs on the machine's clock, here the real one.
        port.line = std::make_unique<wire::DeviceLine>(std::make_unique<printer::FiscalPrinter>());
        port.base = standard;
        break;
      case Kind::kDevice: {
        std::string why;
        take(source.open(choice.device, why));
        if (!port.line) {
          error = com_name(i) + ": " + (why.empty() ? "cannot open " + choice.device : why);
          return false;
        }
        port.base = standard;
        break;
      }
      case Kind::kDefault: {
        if (!options.default_ports) break;
        if (source.following) {
          take(source.following(i));
          if (port.line) port.base = standard;
          break;
        }
        const std::string device = source.default_device(i);
        if (device.empty()) break;
        const std::optional<std::uint64_t> same = identity(device);
        if (same && named.contains(*same)) break;  // the port named for it has it
        take(source.later(device));
        if (port.line) port.base = standard;
        break;
      }
    }
    if (!port.line) {
      port.line = std::make_unique<wire::NullLine>();
      port.watched = nullptr;
      port.base = 0;
    }
  }
  return true;
}

}  // namespace host
