// The lines attached to COM1-COM4, made from the command line's choices.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/hosted/options.h"
#include "platform/machine/line.h"

namespace hosted {

struct AttachedPort {
  std::unique_ptr<pc::Line> line;
  std::uint16_t base = 0;  // 0: the port is absent
};

// Opens a host serial device; on failure gives null and one line in `error`.
using SerialOpener =
    std::function<std::unique_ptr<pc::Line>(const std::string& path, std::string& error)>;

// The default device of COM(n+1).
std::string default_device(int port);

// Makes the four ports. A device the options name that cannot be opened is
// an error (one line in `error`, naming the port); a default device that
// does not exist or cannot be opened is simply an absent port.
bool make_ports(const Options& options, const SerialOpener& open,
                std::array<AttachedPort, 4>& ports, std::string& error);

}  // namespace hosted
