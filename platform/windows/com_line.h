// A COM line on a Windows serial port (COM1, a USB adapter's COM5, or under
// wine a pseudo-terminal mapped as a COM port).
//
// The port is opened exclusively (Windows gives a COM port to one program
// at a time), set from the UART's line settings with SetCommState, and
// given back its settings and time-outs when the line is closed. DTR and RTS
// follow the UART's pins (EscapeCommFunction); CTS, DSR, RI and DCD are read
// with GetCommModemStatus.
//
// Reads are overlapped, one byte at a time with no time-outs (a read of an
// exact count, which behaves alike on Windows and wine), and whatever else
// the driver holds is taken at once after it; the receive errors the driver
// reports with it (ClearCommError) go to the host line as losses. The read's
// event is in the edge's wait: an idle program sleeps until a byte comes.
// Writes are overlapped too, a few bytes queued at a time.
//
// A port that cannot report its modem lines (ERROR_NOT_SUPPORTED: a
// pseudo-terminal under wine) answers "not supported"; a read or write that
// fails (an adapter pulled out) answers "gone". What either means for the
// line is the host line's.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_line.h"
#include "platform/machine/line.h"

namespace windows {

// The name to open COM`n` by: "\\.\COMn", the form that COM10 and above
// need and every COM port takes. Gives empty for a name that is no COM port
// ("COM", "COM0", "LPT1").
std::wstring com_path(const std::string& name);

// The DCB of `settings`, the other fields as `base` has them: binary, no
// flow control of the driver's own, DTR and RTS as given.
DCB to_dcb(const pc::LineSettings& settings, bool dtr, bool rts, DCB base);

// The COM ports the system lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM),
// in the order of their numbers, each with the device behind it.
struct ListedPort {
  std::string name;    // "COM3"
  std::string device;  // "\Device\Serial0"
};
std::vector<ListedPort> listed_ports();

// The port that is COM(port+1) of the PC when the options name none: the
// system's COM(port+1).
std::string default_port(int port);

class ComPort;

// A host line (platform/host/host_line.h) on a COM port: the port is the
// Windows half, the policy the host line's. A COM name is the port's
// wherever it is plugged in, so a vanished port is looked for again under
// it; the port keeps a read under way, whose event the edge waits on.
class ComLine final : public host::HostLine {
 public:
  // Opens `name` (COM1 ... COM256). On failure gives nullptr and one line in
  // `error` that names the port.
  static std::unique_ptr<ComLine> open(const std::string& name, std::string& error);
  // A line on `name` that opens the port only when the program turns it on
  // (host::Opening::kWhenTurnedOn).
  static std::unique_ptr<ComLine> when_turned_on(const std::string& name);

  // The events a wait must wake for: a read in progress while the line
  // wants bytes, a write in progress.
  void wait_handles(std::vector<HANDLE>& out);

 private:
  ComLine(std::unique_ptr<ComPort> port, host::Opening opening);
  ComPort& com_;  // owned by the host line
};

}  // namespace windows
