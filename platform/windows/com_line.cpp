#include "platform/windows/com_line.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace windows {
namespace {

using host::Outcome;

// Bytes taken from the UART and not yet written: beyond this the line
// refuses, and the UART offers the byte again once a write has finished.
constexpr std::size_t kQueueLimit = 256;

// ERROR_NOT_SUPPORTED, or ERROR_INVALID_FUNCTION from some drivers: the port
// has no modem lines to drive or read.
bool no_modem_lines(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

std::string message_of(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  return s;
}

HANDLE open_port(const std::wstring& path) {
  // No sharing: a second program on the same port is refused.
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// How long a write under way may take to finish when the line closes, and
// a cancelled operation to report its end.
constexpr DWORD kCloseWaitMs = 1000;
// How long the bytes the driver says it holds may take to come: they are
// there already, unless the driver overstates its count (some USB adapters
// do), and then the read is cancelled and what came is taken.
constexpr DWORD kDrainWaitMs = 50;

// Whether `op` has ended within `ms`: every wait on the port is bounded, so
// that a driver that never ends an operation cannot hang the program.
bool ended_within(const OVERLAPPED& op, DWORD ms) { return WaitForSingleObject(op.hEvent, ms) == WAIT_OBJECT_0; }

// Cancels `op` and waits, bounded, for it to end. False: it has not, and the
// driver may still write into it and its buffer.
bool cancelled(HANDLE port, OVERLAPPED& op) {
  CancelIoEx(port, &op);
  return ended_within(op, kCloseWaitMs);
}

// Waits, bounded, for a pending `op` to end, and cancels it if it does not.
// False: not even the cancel ended it.
bool settled(HANDLE port, OVERLAPPED& op) { return ended_within(op, kCloseWaitMs) || cancelled(port, op); }

// Memory an operation that never ended may still be written into: its
// OVERLAPPED, buffer and event are leaked on purpose, never freed or closed,
// and the port goes on with new ones. A driver that does this (an adapter
// pulled out under a read it never completes) is rare, and what stays is a
// few kilobytes.
template <typename T>
void abandon(std::unique_ptr<T>& op) {
  static_cast<void>(op.release());
}

// What the ports' settings failing to take is to say at the program's end:
// made before main, so that it is still there once the machine and its
// ports are gone.
std::string settings_complaints;

}  // namespace

std::wstring com_path(const std::string& name) {
  std::string n = name;
  if (n.rfind("\\\\.\\", 0) == 0) n = n.substr(4);
  if (n.size() < 4 || n.size() > 6) return {};
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(n[static_cast<std::size_t>(i)])) != "COM"[i]) return {};
  const std::string digits = n.substr(3);
  if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  const int number = std::atoi(digits.c_str());
  if (number < 1 || number > 256) return {};
  return L"\\\\.\\COM" + std::to_wstring(number);
}

DCB to_dcb(const pc::LineSettings& settings, bool dtr, bool rts, DCB dcb) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = settings.baud;
  dcb.ByteSize = static_cast<BYTE>(settings.data_bits);
  switch (settings.parity) {
    case 'O': dcb.Parity = ODDPARITY; break;
    case 'E': dcb.Parity = EVENPARITY; break;
    case 'M': dcb.Parity = MARKPARITY; break;
    case 'S': dcb.Parity = SPACEPARITY; break;
    default: dcb.Parity = NOPARITY; break;
  }
  // Two stop bits with five data bits are one and a half on the UART.
  dcb.StopBits = settings.stop_bits == 1 ? ONESTOPBIT : settings.data_bits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  dcb.fBinary = TRUE;
  dcb.fParity = settings.parity != 'N';
  // The program does its own flow control with DTR; the driver does none.
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  return dcb;
}

const std::string& port_complaints() { return settings_complaints; }

bool read_ended_gone(DWORD error, bool port_answers, bool aborted_before) {
  // No time-outs are set: a read that timed out has simply not had its byte.
  if (error == ERROR_TIMEOUT) return false;
  // The program cancels no read it does not wait for itself. An abort that
  // comes by itself is a driver letting go of a port that has gone; a
  // driver that aborted one read and answers may be restarted once, one
  // that aborts every read is gone (a restart each time would spin).
  if (error == ERROR_OPERATION_ABORTED) return !port_answers || aborted_before;
  return true;
}

int com_number(const std::string& name) {
  const std::wstring path = com_path(name);
  return path.empty() ? 0 : std::stoi(path.substr(7));
}

std::array<std::string, 4> menu_ports(std::vector<ListedPort> listed) {
  std::erase_if(listed, [](const ListedPort& p) {
    return com_number(p.name) == 0 || p.device.rfind("\\Device\\BthModem", 0) == 0;
  });
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedPort& a, const ListedPort& b) { return com_number(a.name) < com_number(b.name); });
  std::array<std::string, 4> menu;
  for (std::size_t i = 0; i < menu.size() && i < listed.size(); ++i) menu[i] = listed[i].name;
  return menu;
}

std::vector<ListedPort> listed_ports() {
  std::vector<ListedPort> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return ports;
  for (DWORD i = 0;; ++i) {
    char value[256];
    DWORD value_size = sizeof value;
    char data[256];
    DWORD data_size = sizeof data - 1;
    DWORD type = 0;
    const LONG r = RegEnumValueA(key, i, value, &value_size, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data), &data_size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_size] = '\0';
    ports.push_back({data, std::string(value, value_size)});
  }
  RegCloseKey(key);
  auto number = [](const ListedPort& p) { return p.name.size() > 3 ? std::atoi(p.name.c_str() + 3) : 0; };
  std::sort(ports.begin(), ports.end(),
            [&](const ListedPort& a, const ListedPort& b) { return number(a) < number(b); });
  return ports;
}

// The Windows half of a host line: the COM port's handle and its
// overlapped read and write.
class ComPort final : public host::Port {
 public:
  explicit ComPort(std::string name) : name_(std::move(name)) {}
  ~ComPort() override {
    if (port_ != INVALID_HANDLE_VALUE) close();
  }
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  bool open(const pc::LineSettings& settings, std::string& error) override {
    HANDLE port = open_port(com_path(name_));
    if (port == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
        error = name_ + ": no such port (--list-ports shows the ports there are)";
      else if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION)
        error = name_ + ": in use by another program";
      else
        error = name_ + ": " + message_of(e);
      return false;
    }
    // The handle is the port's from here: let_go() is the one place that
    // closes it.
    port_ = port;
    if (!take(settings)) {
      let_go();
      error = name_ + ": not a serial port";
      return false;
    }
    return true;
  }
  // Whether it has any shows at the first call on them.
  bool modem_lines() const override { return true; }

  host::Read read(std::uint8_t* into, int room) override {
    host::Read r;
    if (!reading_ && !start_read()) return {.gone = true};
    ReadOp& op = *read_;
    if (!HasOverlappedIoCompleted(&op.op)) return r;
    reading_ = false;
    DWORD n = 0;
    if (!GetOverlappedResult(port_, &op.op, &n, FALSE)) {
      const DWORD e = GetLastError();
      DWORD errors = 0;
      const bool answers = ClearCommError(port_, &errors, nullptr) != 0;
      r.gone = read_ended_gone(e, answers, aborted_);
      aborted_ = e == ERROR_OPERATION_ABORTED;
      if (!r.gone && !start_read()) r.gone = true;
      return r;
    }
    aborted_ = false;
    if (n == 1) into[r.n++] = op.byte;
    // What else has come is in the driver already: take it at once, a read
    // of exactly that many. The errors the driver saw come with it.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(port_, &errors, &status)) {
      r.lost = (errors & (CE_RXOVER | CE_OVERRUN | CE_FRAME)) != 0;
      const DWORD more = std::min<DWORD>({status.cbInQue, static_cast<DWORD>(room - r.n),
                                          static_cast<DWORD>(op.more.size())});
      if (n == 1 && more > 0) {
        const int got = drain(more);
        if (got < 0) return {.n = r.n, .lost = r.lost, .gone = true};
        std::memcpy(into + r.n, read_->more.data(), static_cast<std::size_t>(got));
        r.n += got;
      }
    }
    // The next byte's read is under way, for the wait to wake on.
    if (!start_read()) r.gone = true;
    return r;
  }

  Outcome write(std::uint8_t byte) override {
    if (progress() == Outcome::kGone) return Outcome::kGone;
    if (queued_.size() >= kQueueLimit) return Outcome::kNotNow;
    queued_.push_back(byte);
    if (!writing_ && !start_write()) return Outcome::kGone;
    return Outcome::kDone;
  }
  Outcome progress() override {
    if (writing_ && HasOverlappedIoCompleted(&write_->op)) {
      DWORD n = 0;
      writing_ = false;
      if (!GetOverlappedResult(port_, &write_->op, &n, FALSE)) return Outcome::kGone;
      // A write that ended short (a time-out) puts the rest back in front.
      const auto& bytes = write_->bytes;
      if (n < bytes.size()) queued_.insert(queued_.begin(), bytes.begin() + n, bytes.end());
    }
    if (!writing_ && !queued_.empty() && !start_write()) return Outcome::kGone;
    return Outcome::kDone;
  }

  Outcome drive(host::Pin pin, bool on) override {
    const bool dtr = pin == host::Pin::kDtr;
    (dtr ? dtr_ : rts_) = on;
    if (EscapeCommFunction(port_, dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS))) return Outcome::kDone;
    return no_modem_lines(GetLastError()) ? Outcome::kNotSupported : Outcome::kGone;
  }
  Outcome modem_inputs(pc::ModemInputs& into) override {
    DWORD bits = 0;
    if (!GetCommModemStatus(port_, &bits)) return no_modem_lines(GetLastError()) ? Outcome::kNotSupported : Outcome::kGone;
    into = {.cts = (bits & MS_CTS_ON) != 0, .dsr = (bits & MS_DSR_ON) != 0,
            .ri = (bits & MS_RING_ON) != 0, .dcd = (bits & MS_RLSD_ON) != 0};
    return Outcome::kDone;
  }
  Outcome apply(const pc::LineSettings& settings) override {
    DCB current{};
    current.DCBlength = sizeof current;
    if (!GetCommState(port_, &current)) return Outcome::kGone;
    return set_state(to_dcb(settings, dtr_, rts_, current)) ? Outcome::kDone : Outcome::kFailed;
  }

  void close() override {
    if (writing_ && !settled(port_, write_->op)) abandon(write_);
    writing_ = false;
    if (reading_ && !cancelled(port_, read_->op)) abandon(read_);
    reading_ = false;
    SetCommState(port_, &saved_dcb_);
    SetCommTimeouts(port_, &saved_timeouts_);
    let_go();
  }
  void drop() override {
    CancelIoEx(port_, nullptr);
    if (reading_ && !ended_within(read_->op, kCloseWaitMs)) abandon(read_);
    if (writing_ && !ended_within(write_->op, kCloseWaitMs)) abandon(write_);
    reading_ = writing_ = false;
    let_go();
  }

  void wait_handles(std::vector<HANDLE>& out, bool bytes) const {
    if (port_ == INVALID_HANDLE_VALUE) return;
    if (reading_ && bytes) out.push_back(read_->op.hEvent);
    if (writing_) out.push_back(write_->op.hEvent);
  }

 private:
  // An overlapped operation's OVERLAPPED, event and buffer, on the heap as
  // one, so that one a driver never ends can be abandoned whole.
  struct Op {
    Op() { op.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Op() { CloseHandle(op.hEvent); }
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;
    OVERLAPPED op{};
  };
  struct ReadOp : Op {
    std::uint8_t byte = 0;                          // the read that waits for the next byte
    std::array<std::uint8_t, host::HostLine::kReadChunk> more{};  // what came with it
  };
  struct WriteOp : Op {
    std::vector<std::uint8_t> bytes;  // the write in progress
  };

  // Sets the opened port up; false when it is no serial port.
  bool take(const pc::LineSettings& settings) {
    if (!read_) read_ = std::make_unique<ReadOp>();
    if (!write_) write_ = std::make_unique<WriteOp>();
    aborted_ = false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port_, &dcb) || !GetCommTimeouts(port_, &saved_timeouts_)) return false;
    saved_dcb_ = dcb;
    // No time-outs: a read ends when its count has come. Only that and the
    // interval time-out behave alike on Windows and wine.
    COMMTIMEOUTS none{};
    if (!SetCommTimeouts(port_, &none)) return false;
    set_state(to_dcb(settings, dtr_, rts_, saved_dcb_));
    return true;
  }
  // Settings the port refuses leave it at those it had, another program's
  // speed perhaps: the operator would see only that no printer answers, so
  // the first refusal is said, with the port and the reason, at the end.
  bool set_state(DCB wanted) {
    if (SetCommState(port_, &wanted)) return true;
    const DWORD e = GetLastError();
    if (!said_settings_) {
      said_settings_ = true;
      if (!settings_complaints.empty()) settings_complaints += '\n';
      settings_complaints += "leitmemf: " + name_ + ": the port did not take the line's settings (" +
                             message_of(e) + "); it kept its own";
    }
    return false;
  }
  // Reads the `count` bytes the driver says it holds into read_->more; the
  // count read, or -1 when the port has gone (or the read never ended).
  int drain(DWORD count) {
    ReadOp& op = *read_;
    ResetEvent(op.op.hEvent);
    DWORD got = 0;
    if (ReadFile(port_, op.more.data(), count, &got, &op.op)) return static_cast<int>(got);
    if (GetLastError() != ERROR_IO_PENDING) return -1;
    if (!ended_within(op.op, kDrainWaitMs) && !cancelled(port_, op.op)) {
      abandon(read_);
      return -1;
    }
    // Cancelled or not, the bytes that came are counted.
    if (!GetOverlappedResult(port_, &op.op, &got, FALSE) && GetLastError() != ERROR_OPERATION_ABORTED &&
        GetLastError() != ERROR_TIMEOUT)
      return -1;
    return static_cast<int>(got);
  }
  void let_go() {
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    queued_.clear();
  }
  bool start_read() {
    if (!read_) return false;
    ResetEvent(read_->op.hEvent);
    reading_ = ReadFile(port_, &read_->byte, 1, nullptr, &read_->op) || GetLastError() == ERROR_IO_PENDING;
    return reading_;
  }
  bool start_write() {
    if (!write_) return false;
    write_->bytes.swap(queued_);
    queued_.clear();
    ResetEvent(write_->op.hEvent);
    writing_ = WriteFile(port_, write_->bytes.data(), static_cast<DWORD>(write_->bytes.size()), nullptr,
                         &write_->op) ||
               GetLastError() == ERROR_IO_PENDING;
    return writing_;
  }

  std::string name_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  DCB saved_dcb_{};
  COMMTIMEOUTS saved_timeouts_{};
  bool dtr_ = false, rts_ = false;  // as last driven, for the DCB
  bool said_settings_ = false;

  std::unique_ptr<ReadOp> read_;
  bool reading_ = false;
  bool aborted_ = false;  // the last read ended aborted

  std::unique_ptr<WriteOp> write_;
  bool writing_ = false;
  std::vector<std::uint8_t> queued_;  // taken from the UART, not yet written
};

std::unique_ptr<ComLine> ComLine::open(const std::string& name, std::string& error) {
  if (com_path(name).empty()) {
    error = name + ": not a COM port name (COM1, COM2, ...)";
    return nullptr;
  }
  auto port = std::make_unique<ComPort>(name);
  if (!port->open(pc::LineSettings{}, error)) return nullptr;
  return std::unique_ptr<ComLine>(new ComLine(std::move(port)));
}

ComLine::ComLine(std::unique_ptr<ComPort> port)
    : host::HostLine(std::move(port), pc::LineSettings{},
                     {.reopen = host::LineChoices::Reopen::kUnderItsName,
                      .pacing = host::LineChoices::Pacing::kWhenAsked}),
      com_(static_cast<ComPort&>(this->port())) {}

void ComLine::wait_handles(std::vector<HANDLE>& out) { com_.wait_handles(out, wants_bytes()); }

}  // namespace windows
