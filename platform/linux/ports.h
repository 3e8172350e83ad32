// The Linux half of the ports' making (platform/host/com_ports.h): how a device
// is opened, which tty is COM1 to COM4 without options and whether it is
// free, and which paths are one device.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/cli/options.h"
#include "platform/host/com_ports.h"
#include "platform/host/host_line.h"
#include "platform/linux/serial/device_owner.h"

namespace linux_host {

using AttachedPort = host::AttachedPort;

// Opens a host serial device; on failure gives null and one line in `error`.
using SerialOpener =
    std::function<std::unique_ptr<host::HostLine>(const std::string& path, std::string& error)>;
// Makes a line on a device that opens it when the program turns it on.
using SerialLater = std::function<std::unique_ptr<host::HostLine>(const std::string& path)>;

// The tty that is COM(n+1) unless the options say otherwise (ttyS<n>).
std::string default_tty(int port);
// Its device: /dev/ttyS<n>.
std::string default_device(int port, const HostPaths& paths = {});

// What the host core makes the ports from, on Linux: a default device is
// offered only where it is free (DeviceOwners::why_not_free), so one that is
// not is never opened; two paths are one device where their nodes are.
host::DeviceSource device_source(const SerialOpener& open, const SerialLater& later,
                                             const DeviceOwners& owners);

// Makes the four ports (host::make_ports over device_source).
bool make_ports(const host::Options& options, const SerialOpener& open, const SerialLater& later,
                const DeviceOwners& owners, std::array<AttachedPort, 4>& ports, std::string& error);

}  // namespace linux_host
