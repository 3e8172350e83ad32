// A COM line on a Windows serial port (COM1, a USB adapter's COM5, or under
// wine a pseudo-terminal mapped as a COM port).
//
// The port is opened exclusively (Windows gives a COM port to one program
// at a time), set from the UART's line settings with SetCommState, and
// given back its settings and time-outs when the line is closed. DTR and RTS
// follow the UART's pins (EscapeCommFunction); CTS, DSR, RI and DCD are read
// with GetCommModemStatus.
//
// The line reads on the host line's schedule. A look asks the driver what
// it holds (ClearCommError) and reads exactly that many, overlapped with no
// time-outs (a read of an exact count, which behaves alike on Windows and
// wine); the receive errors the driver reports with it go to the host line
// as losses. A wait that watches the port (one longer than the look
// interval) has a read of one byte under way, whose event is in the wait:
// an idle program sleeps until a byte comes. A brief one has none, so a
// byte ends no read while the program runs its delay(1) loop: under wine
// each read that ends is a round of requests to the wine server.
// Writes are overlapped too, a few bytes queued at a time. Every wait on an
// operation is bounded; one that a driver never ends, even cancelled, is
// abandoned with its buffer (a few kilobytes never freed), and a read's
// byte it may have had is counted as lost. A read that ended as it was
// cancelled hands over what it had read all the same.
//
// A port that cannot report its modem lines (ERROR_NOT_SUPPORTED: a
// pseudo-terminal under wine) answers "not supported"; a read or write that
// fails (an adapter pulled out), or a read aborted by nobody on a port that
// no longer answers, answers "gone". What either means for the line is the
// host line's. Settings the port refuses are said once, at the program's
// end, naming the port and the reason.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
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

// Whether a read that ended with `error` means the port has gone;
// `port_answers`: ClearCommError still works on it; `aborted_before`: the
// read before it was aborted too, asked for by nobody.
bool read_ended_gone(DWORD error, bool port_answers, bool aborted_before);

// What the COM ports have to say at the program's end: a port that did not
// take the line's settings, one line each, the first time only. Empty when
// there is nothing.
const std::string& port_complaints();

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
  // A line on a menu port, which opens when the program turns it on as
  // when_turned_on's does, under the COM name `name` gives at that moment
  // (empty: none), and every time it opens again. While it does not open
  // it is looked for again (host::Port::follows_listing), at once after
  // `changes` has moved (the system's list of ports may have changed).
  static std::unique_ptr<ComLine> following(std::function<std::string()> name,
                                            std::function<std::uint64_t()> changes);

  // The events a wait of `span` (pc::kNever: no deadline) must wake for: a
  // write in progress, and a read of one byte under way while the line
  // wants bytes, unless the wait is briefer than its look interval.
  // `behind`: the wait may leave the machine behind (host::HostEdge::behind).
  // Gives the moment the wait ends by at the latest for the line's own look,
  // or kNever.
  pc::Micros wait_handles(std::vector<HANDLE>& out, pc::Micros span, bool behind = false);
  // Tells the line what the wait saw of its port, and when on the host's
  // clock it ended (what matters only after a wait that may leave the
  // machine behind); after every wait that wait_handles was asked for.
  void wait_ended(pc::Micros at = 0);

 private:
  ComLine(std::unique_ptr<ComPort> port, host::Opening opening);
  ComPort& com_;  // owned by the host line
  bool watching_ = false;  // the wait under way watches the port for bytes
  bool left_out_ = false;  // it goes without the port, being brief
};

}  // namespace windows
