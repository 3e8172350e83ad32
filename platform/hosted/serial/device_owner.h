// Whose a terminal device is. A serial program on a shared machine must
// never take a line that belongs to someone else: the system console, a
// session's controlling terminal (a terminal window, a login line, our own
// terminal), or a /dev/ttyS<n> behind which there is no UART at all. Every
// answer is found without opening the device (opening a serial port raises
// its DTR and RTS, which a login line's modem takes as a call), from sysfs,
// /proc and the device nodes' own numbers. Where a look cannot be made, the
// device is not ours.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace hosted {

// Where the system shows its devices, its processes and its terminals.
struct HostPaths {
  std::string dev = "/dev";
  std::string sys = "/sys";
  std::string proc = "/proc";
};

class DeviceOwners {
 public:
  explicit DeviceOwners(HostPaths paths = {}) : paths_(std::move(paths)) {}

  const HostPaths& paths() const { return paths_; }

  // Empty when the terminal device numbered `rdev` is free for us; otherwise
  // why not, as a clause: "it is the system console", "it is a session's
  // controlling terminal", "it is this program's own terminal", or that the
  // console or the processes could not be looked at.
  std::string why_not_ours(dev_t rdev) const;

  // Empty when the tty `name` (ttyS0) is a UART that Linux knows the type
  // of; otherwise why not, as a clause.
  std::string why_not_a_uart(const std::string& name) const;

  // Empty when the tty `name` (ttyS0, ttyUSB0) may serve as a COM port
  // without being named: its node in /dev is the tty sysfs knows, a
  // ttyS<n> has a UART behind it, and it is ours (why_not_ours).
  std::string why_not_free(const std::string& name) const;

  // The device number sysfs gives the tty `name`, if it gives one.
  std::optional<dev_t> sysfs_device(const std::string& name) const;

  // Whether `path` names a device by a name that stays its own while it is
  // gone: a USB adapter's /dev/ttyUSB<n> and /dev/ttyACM<n>, which the
  // kernel gives back to the same adapter when it returns as long as
  // nothing holds the old one, and udev's /dev/serial/by-id/ names. A
  // pseudo-terminal's number goes to the next program that asks for one.
  bool keeps_identity(const std::string& path) const;

 private:
  // The console's terminals as sysfs names them (ttyS0 tty0).
  std::optional<std::vector<dev_t>> console_devices() const;

  HostPaths paths_;
};

}  // namespace hosted
