// The lines attached to COM1-COM4, made from the command line's choices.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/hosted/serial/device_owner.h"
#include "platform/hosted/serial/polled_line.h"
#include "platform/host/cli/options.h"
#include "platform/machine/line.h"

namespace hosted {

struct AttachedPort {
  std::unique_ptr<pc::Line> line;  // for the machine, which owns it
  std::uint16_t base = 0;  // 0: the port is absent
  // The same line where it is a host device, for the edge to watch.
  PolledLine* watched = nullptr;
};

// Opens a host serial device; on failure gives null and one line in `error`.
using SerialOpener =
    std::function<std::unique_ptr<PolledLine>(const std::string& path, std::string& error)>;

// The tty that is COM(n+1) unless the options say otherwise (ttyS<n>).
std::string default_tty(int port);
// Its device: /dev/ttyS<n>.
std::string default_device(int port, const HostPaths& paths = {});

// Makes the four ports. A device the options name that cannot be opened,
// or that they name for two ports, is an error (one line in `error`, naming
// the port); a default device that does not exist, is not free
// (DeviceOwners::why_not_free), is named for another port or cannot be
// opened is simply an absent port, and one that is not free is never
// opened.
bool make_ports(const host::Options& options, const SerialOpener& open, const DeviceOwners& owners,
                std::array<AttachedPort, 4>& ports, std::string& error);

}  // namespace hosted
