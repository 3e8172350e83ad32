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
// the driver holds is taken at once after it. The read's event is in the
// edge's wait: an idle program sleeps until a byte comes. Writes are
// overlapped too, a few bytes queued at a time.
//
// A port that cannot report its modem lines (ERROR_NOT_SUPPORTED: a
// pseudo-terminal under wine) reports CTS, DSR and DCD on, and while the
// UART's DTR is down the line reads nothing: what comes waits in the driver,
// so the program's flow control still holds the far end off.
//
// A port whose read or write fails (an adapter pulled out) becomes a dead
// line: no bytes, every input off, every byte refused, and nothing to wait
// on. The same COM name is opened again every half second and, when the port
// is back, gets its settings and modem outputs again.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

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

class ComLine final : public pc::Line {
 public:
  // Opens `name` (COM1 ... COM256). On failure gives nullptr and one line in
  // `error` that names the port.
  static std::unique_ptr<ComLine> open(const std::string& name, std::string& error);
  ~ComLine() override;
  ComLine(const ComLine&) = delete;
  ComLine& operator=(const ComLine&) = delete;

  void configure(const pc::LineSettings& settings, pc::Micros now) override;
  void set_outputs(bool dtr, bool rts, pc::Micros now) override;
  bool transmit(std::uint8_t byte, pc::Micros now) override;
  pc::ModemInputs inputs(pc::Micros now) override;
  int receive(std::uint8_t* into, int room, pc::Micros now) override;
  pc::Micros next_event(pc::Micros now) override;

  // The events a wait must wake for: a read or a write in progress.
  void wait_handles(std::vector<HANDLE>& out);
  bool dead() const { return port_ == INVALID_HANDLE_VALUE; }
  bool has_modem_lines() const { return modem_lines_; }

 private:
  ComLine(std::string name, HANDLE port);
  bool take(HANDLE port);    // sets the port up; false when it cannot
  void release();            // gives the port its settings back and closes it
  void go_dead(pc::Micros now);
  void look_again(pc::Micros now);
  bool drive_outputs();
  // Ends what finished of the read and the write, and starts the next ones.
  void pump(pc::Micros now);
  void start_read(pc::Micros now);
  void start_write(pc::Micros now);
  bool may_read() const { return !dead() && dtr_; }

  std::string name_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  DCB saved_dcb_{};
  COMMTIMEOUTS saved_timeouts_{};
  bool modem_lines_ = true;
  pc::LineSettings settings_;
  bool dtr_ = false, rts_ = false;
  pc::Micros retry_at_ = 0;

  OVERLAPPED read_{};
  bool reading_ = false;
  std::uint8_t read_byte_ = 0;
  std::vector<std::uint8_t> received_;  // read from the port, not yet handed over
  std::size_t received_head_ = 0;

  OVERLAPPED write_{};
  bool writing_ = false;
  std::vector<std::uint8_t> writing_bytes_;  // the write in progress
  std::vector<std::uint8_t> queued_;         // taken from the UART, not yet written

  pc::ModemInputs modem_{};
  bool modem_read_ = false;
  pc::Micros modem_read_at_ = 0;
};

}  // namespace windows
