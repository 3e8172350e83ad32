/*
 * Ties the shared port making to Linux: device_source bundles the callbacks that open a device,
 * offer a default and tell devices apart, and make_ports hands them to the host core.
 */
#include "platform/linux/ports.h"

#include <sys/stat.h>

#include <optional>

namespace linux_host {

std::string default_tty(int port) { return "ttyS" + std::to_string(port); }

std::string default_device(int port, const HostPaths& paths) { return paths.dev + "/" + default_tty(port); }

host::DeviceSource device_source(const SerialOpener& open, const SerialLater& later,
                                             const DeviceOwners& owners) {
  return {
      .open = open,
      .later = later,
      .default_device = [owners](int port) -> std::string {
        // An empty string offers no default: port 0 stands for ttyS0, and any reason from
        // why_not_free withholds it.
        if (!owners.why_not_free(default_tty(port)).empty()) return {};
        return default_device(port, owners.paths());
      },
      // The device a path names, if it names one.
      .identity = [](const std::string& path) -> std::optional<std::uint64_t> {
        struct stat st {};
        // stat follows symbolic links, so a link and the node it leads to give one number.
        if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_rdev);
      },
  };
}

bool make_ports(const host::Options& options, const SerialOpener& open, const SerialLater& later,
                const DeviceOwners& owners, std::array<AttachedPort, 4>& ports, std::string& error) {
  return host::make_ports(options, device_source(open, later, owners), ports, error);
}

}  // namespace linux_host
