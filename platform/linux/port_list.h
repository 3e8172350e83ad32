// The serial devices of this machine that could serve as COM1 to COM4, for
// `leitmemf --list-ports`: each by its udev by-id name where it has one,
// and whether it can be used, or why not. Nothing is opened to find out.
#pragma once

#include <string>

#include "platform/linux/serial/device_owner.h"

namespace linux_host {

// One line a device, in the kernel's order of names (ttyS0 before ttyS1
// before ttyS10); a line that says there is none when there is none.
std::string list_ports(const DeviceOwners& owners);

}  // namespace linux_host
