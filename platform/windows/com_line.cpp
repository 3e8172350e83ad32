#include "platform/windows/com_line.h"

#include <algorithm>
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

// How long a finished write or a cancelled operation may take to report,
// when the line closes.
constexpr DWORD kCloseWaitMs = 1000;

void settle(HANDLE port, OVERLAPPED& op, bool& pending) {
  if (!pending) return;
  if (WaitForSingleObject(op.hEvent, kCloseWaitMs) != WAIT_OBJECT_0) {
    CancelIoEx(port, &op);
    DWORD n = 0;
    GetOverlappedResult(port, &op, &n, TRUE);
  }
  pending = false;
}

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

std::string default_port(int port) { return "COM" + std::to_string(port + 1); }

// The Windows half of a host line: the COM port's handle and its
// overlapped read and write.
class ComPort final : public host::Port {
 public:
  explicit ComPort(std::string name) : name_(std::move(name)) {
    read_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    write_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~ComPort() override {
    if (port_ != INVALID_HANDLE_VALUE) close();
    CloseHandle(read_.hEvent);
    CloseHandle(write_.hEvent);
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
    if (!take(port, settings)) {
      CloseHandle(port);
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
    if (!HasOverlappedIoCompleted(&read_)) return r;
    reading_ = false;
    DWORD n = 0;
    if (!GetOverlappedResult(port_, &read_, &n, FALSE)) {
      const DWORD e = GetLastError();
      r.gone = e != ERROR_TIMEOUT && e != ERROR_OPERATION_ABORTED;
      return r;
    }
    if (n == 1) into[r.n++] = read_byte_;
    // What else has come is in the driver already: take it at once, a read
    // of exactly that many. The errors the driver saw come with it.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(port_, &errors, &status)) {
      r.lost = (errors & (CE_RXOVER | CE_OVERRUN | CE_FRAME)) != 0;
      const DWORD more = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(room - r.n));
      if (n == 1 && more > 0) {
        DWORD got = 0;
        ResetEvent(read_.hEvent);
        BOOL ok = ReadFile(port_, into + r.n, more, &got, &read_);
        if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(port_, &read_, &got, TRUE);
        if (ok) r.n += static_cast<int>(got);
        else if (GetLastError() != ERROR_TIMEOUT) r.gone = true;
      }
    }
    // The next byte's read is under way, for the wait to wake on.
    if (!r.gone && !start_read()) r.gone = true;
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
    if (writing_ && HasOverlappedIoCompleted(&write_)) {
      DWORD n = 0;
      writing_ = false;
      if (!GetOverlappedResult(port_, &write_, &n, FALSE)) return Outcome::kGone;
      // A write that ended short (a time-out) puts the rest back in front.
      if (n < writing_bytes_.size()) queued_.insert(queued_.begin(), writing_bytes_.begin() + n, writing_bytes_.end());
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
    DCB wanted = to_dcb(settings, dtr_, rts_, current);
    return SetCommState(port_, &wanted) ? Outcome::kDone : Outcome::kFailed;
  }

  void close() override {
    settle(port_, write_, writing_);
    if (reading_) {
      CancelIoEx(port_, &read_);
      DWORD n = 0;
      GetOverlappedResult(port_, &read_, &n, TRUE);
      reading_ = false;
    }
    SetCommState(port_, &saved_dcb_);
    SetCommTimeouts(port_, &saved_timeouts_);
    let_go();
  }
  void drop() override {
    CancelIoEx(port_, nullptr);
    DWORD n = 0;
    if (reading_) GetOverlappedResult(port_, &read_, &n, TRUE);
    if (writing_) GetOverlappedResult(port_, &write_, &n, TRUE);
    reading_ = writing_ = false;
    let_go();
  }

  void wait_handles(std::vector<HANDLE>& out, bool bytes) const {
    if (port_ == INVALID_HANDLE_VALUE) return;
    if (reading_ && bytes) out.push_back(read_.hEvent);
    if (writing_) out.push_back(write_.hEvent);
  }

 private:
  // Sets an opened port up; false when it is no serial port.
  bool take(HANDLE port, const pc::LineSettings& settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb) || !GetCommTimeouts(port, &saved_timeouts_)) return false;
    saved_dcb_ = dcb;
    // No time-outs: a read ends when its count has come. Only that and the
    // interval time-out behave alike on Windows and wine.
    COMMTIMEOUTS none{};
    if (!SetCommTimeouts(port, &none)) return false;
    port_ = port;
    DCB wanted = to_dcb(settings, dtr_, rts_, saved_dcb_);
    SetCommState(port_, &wanted);
    return true;
  }
  void let_go() {
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    queued_.clear();
  }
  bool start_read() {
    ResetEvent(read_.hEvent);
    reading_ = ReadFile(port_, &read_byte_, 1, nullptr, &read_) || GetLastError() == ERROR_IO_PENDING;
    return reading_;
  }
  bool start_write() {
    writing_bytes_.swap(queued_);
    queued_.clear();
    ResetEvent(write_.hEvent);
    writing_ = WriteFile(port_, writing_bytes_.data(), static_cast<DWORD>(writing_bytes_.size()), nullptr, &write_) ||
               GetLastError() == ERROR_IO_PENDING;
    return writing_;
  }

  std::string name_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  DCB saved_dcb_{};
  COMMTIMEOUTS saved_timeouts_{};
  bool dtr_ = false, rts_ = false;  // as last driven, for the DCB

  OVERLAPPED read_{};
  bool reading_ = false;
  std::uint8_t read_byte_ = 0;

  OVERLAPPED write_{};
  bool writing_ = false;
  std::vector<std::uint8_t> writing_bytes_;  // the write in progress
  std::vector<std::uint8_t> queued_;         // taken from the UART, not yet written
};

std::unique_ptr<ComLine> ComLine::open(const std::string& name, std::string& error) {
  if (com_path(name).empty()) {
    error = name + ": not a COM port name (COM1, COM2, ...)";
    return nullptr;
  }
  auto port = std::make_unique<ComPort>(name);
  if (!port->open(pc::LineSettings{}, error)) return nullptr;
  return std::unique_ptr<ComLine>(new ComLine(std::move(port), host::Opening::kAtOnce));
}

std::unique_ptr<ComLine> ComLine::when_turned_on(const std::string& name) {
  return std::unique_ptr<ComLine>(new ComLine(std::make_unique<ComPort>(name), host::Opening::kWhenTurnedOn));
}

ComLine::ComLine(std::unique_ptr<ComPort> port, host::Opening opening)
    : host::HostLine(std::move(port), pc::LineSettings{},
                     {.reopen = host::LineChoices::Reopen::kUnderItsName,
                      .pacing = host::LineChoices::Pacing::kWhenAsked},
                     opening),
      com_(static_cast<ComPort&>(this->port())) {}

void ComLine::wait_handles(std::vector<HANDLE>& out) { com_.wait_handles(out, wants_bytes()); }

}  // namespace windows
