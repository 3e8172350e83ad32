// A COM line on a host serial device: a serial port, a USB adapter or a
// pseudo-terminal, driven through termios. The line is the host line
// (platform/host/host_line.h), which holds the policy below for both OSes;
// what is here is its Linux port: termios, the modem ioctls, flock, and
// which devices are ours to open.
//
// The device is opened exclusively (flock: a second program on the same
// device is refused, not silently shared; see open_terminal), put in raw
// mode with the UART's
// line settings, and given back with the settings it had when it is closed
// (or when the program crashes: see keep_settings).
// The UART's DTR and RTS pins drive the device's DTR and RTS; its CTS, DSR,
// RI and DCD are what the UART sees.
//
// While the UART's DTR is down the line reads nothing from the device: what
// comes waits in the kernel, in order, until DTR is up again. A
// pseudo-terminal has no modem lines: there the line reports DCD, DSR and CTS
// on, and not reading is what holds the writer off, as the kernel's buffer
// fills and pushes back instead of bytes being lost.
//
// Nothing that is not a terminal, and no device that is the system console
// or our own terminal, is opened; some session's controlling terminal is
// given back as soon as it is seen to be one (see device_owner.h).
//
// A device that vanishes (a USB adapter pulled out) makes a dead line: no
// bytes, every input off, every byte refused. Where its name stays its own
// (/dev/ttyUSB<n>, /dev/ttyACM<n>, /dev/serial/by-id/...), the line tries to
// open the same path again every half second and, when the device is back,
// puts its settings and modem outputs back. Any other name (a
// pseudo-terminal's above all, whose number the next program gets) stays
// dead.
#pragma once

#include <memory>
#include <string>

#include "platform/host/host_line.h"
#include "platform/linux/serial/device_owner.h"

struct termios;

namespace linux_host {

// The calls a line makes on its device's settings and modem lines: the
// system's own, or a test's in their place (a pseudo-terminal has no modem
// lines to watch).
class DeviceControl {
 public:
  virtual ~DeviceControl() = default;
  virtual int get_attributes(int fd, termios& t);        // tcgetattr
  virtual int set_attributes(int fd, const termios& t);  // tcsetattr now, again after EINTR
  // ioctl TIOCMGET (into `bits`), TIOCMBIS or TIOCMBIC (the lines in `bits`).
  virtual int modem(int fd, unsigned long request, int& bits);

  static DeviceControl& system();
};

// Opens `path` as a COM line: the host line over the device's port, whose
// descriptor the edge's waits watch. On failure gives nullptr and a one-line
// message in `error` that names the device and, where there is one, the
// remedy. `owners` says whose a device is; `control` outlives the line.
std::unique_ptr<host::HostLine> open_serial_line(const std::string& path, std::string& error,
                                                 const DeviceOwners& owners = DeviceOwners{},
                                                 DeviceControl& control = DeviceControl::system());

// A COM line on `path` that opens the device only when the program turns
// the port on, and gives it back when the program is done with it (see
// host::Opening): a device that does not open then is an absent port.
std::unique_ptr<host::HostLine> serial_line_when_turned_on(const std::string& path,
                                                           const DeviceOwners& owners = DeviceOwners{},
                                                           DeviceControl& control = DeviceControl::system());

// Puts `settings` into the speed and control flags of `t` (CSIZE, PARENB,
// PARODD, CMSPAR, CSTOPB), leaving every other flag alone. A rate that
// termios does not name is taken to the nearest one it does. A
// pseudo-terminal keeps only the speed and the stop bits of these (the kernel
// forces 8 data bits without parity), so tests look at the mapping here.
void to_termios(const pc::LineSettings& settings, termios& t);

}  // namespace linux_host
