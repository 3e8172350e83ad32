// Whose a terminal device is. A serial program on a shared machine must
// never take a line that belongs to someone else: the system console, a
// session's controlling terminal (a terminal window, a login line, our own
// terminal), or a /dev/ttyS<n> behind which there is no UART at all; and it
// opens nothing that is not a terminal (some devices act on being opened: a
// watchdog arms, a tape rewinds).
//
// What a device is, and whether it is the console or our own terminal, is
// found without opening it (opening a serial port raises its DTR and RTS,
// which a modem takes as a call), from its node's numbers and sysfs. Whether
// some session has it as its controlling terminal only the device can say:
// that is asked on the descriptor once it is open, before anything on it is
// changed (a session's terminal is open already, its lines up). Where a look
// cannot be made, the device is not ours.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace linux_host {

// Where the system shows its devices and its terminals.
struct HostPaths {
  std::string dev = "/dev";
  std::string sys = "/sys";
};

class DeviceOwners {
 public:
  explicit DeviceOwners(HostPaths paths = {}) : paths_(std::move(paths)) {}

  const HostPaths& paths() const { return paths_; }

  // Empty when the character device numbered `rdev` is a terminal: a
  // pseudo-terminal's slave, or a device of the tty class as sysfs shows it
  // (/sys/dev/char/M:m/subsystem); else kNotATerminal, or why it cannot be
  // told.
  std::string why_not_a_terminal(dev_t rdev) const;
  static constexpr const char* kNotATerminal = "it is not a terminal";

  // Empty when the terminal device numbered `rdev` is not, by its number,
  // someone else's; otherwise why not, as a clause: "it is the system
  // console", "it is this program's own terminal", the pseudo-terminal
  // multiplexer, or that the console could not be looked at. Whether a
  // session has it is asked of the open device (why_in_a_session).
  std::string why_not_ours(dev_t rdev) const;

  // Empty when the tty `name` (ttyS0) is a UART that Linux knows the type
  // of; otherwise why not, as a clause.
  std::string why_not_a_uart(const std::string& name) const;

  // Empty when the tty `name` (ttyS0, ttyUSB0) may serve as a COM port
  // without being named: its node in /dev is the tty sysfs knows, a
  // ttyS<n> has a UART behind it, and it is ours (why_not_ours). Whether a
  // session has it is known only once it is open.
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

// Empty when the terminal open at `fd` is no session's controlling
// terminal; else why not, as a clause. The device is asked: a child of ours,
// in a session of its own, offers to make it that session's terminal (the
// kernel refuses when some session has it) and at once gives it up again.
// Nothing else of the device changes.
std::string why_in_a_session(int fd);

// What to say when a device of the group `gid` may not be opened: the
// remedy of joining the dialout group only where the device is that group's
// (a pseudo-terminal is its owner's and the tty group's).
std::string permission_denied(gid_t gid);

// Opens the terminal at `path` for a serial line, read and write, without
// making it our controlling terminal and without waiting for its carrier,
// locked for us alone (flock: a second program on the same device is
// refused, not silently shared). Nothing that is not a terminal, or is not
// ours (DeviceOwners::why_not_ours), is opened at all; and what is opened is
// what was looked at, whatever the path leads to meanwhile (a link flipped
// to a FIFO): the path is held without opening what it names (O_PATH),
// looked at through the hold and opened through it (/proc/self/fd). A
// session's terminal is given back as soon as it is seen to be one. Gives
// the descriptor, or -1 and one line in `error` that names the device and,
// where there is one, the remedy.
int open_terminal(const std::string& path, const DeviceOwners& owners, std::string& error);

}  // namespace linux_host
