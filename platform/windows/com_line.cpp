#include "platform/windows/com_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace windows {
namespace {

using pc::Micros;

// A vanished port is looked for again this often, never more.
constexpr Micros kRetryInterval = 500'000;
// The modem inputs are read at most this often; the program polls the modem
// status register far more often than the lines can change.
constexpr Micros kModemPollInterval = 1'000;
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

std::unique_ptr<ComLine> ComLine::open(const std::string& name, std::string& error) {
  const std::wstring path = com_path(name);
  if (path.empty()) {
    error = name + ": not a COM port name (COM1, COM2, ...)";
    return nullptr;
  }
  HANDLE port = open_port(path);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      error = name + ": no such port (--list-ports shows the ports there are)";
    else if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION)
      error = name + ": in use by another program";
    else
      error = name + ": " + message_of(e);
    return nullptr;
  }
  std::unique_ptr<ComLine> line(new ComLine(name, port));
  if (line->dead()) {
    error = name + ": not a serial port";
    return nullptr;
  }
  return line;
}

ComLine::ComLine(std::string name, HANDLE port) : name_(std::move(name)) {
  read_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  write_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!take(port)) {
    CloseHandle(port);
    return;
  }
  pump(0);
}

ComLine::~ComLine() {
  release();
  CloseHandle(read_.hEvent);
  CloseHandle(write_.hEvent);
}

bool ComLine::take(HANDLE port) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb) || !GetCommTimeouts(port, &saved_timeouts_)) return false;
  saved_dcb_ = dcb;
  // No time-outs: a read ends when its count has come. Only that and the
  // interval time-out behave alike on Windows and wine.
  COMMTIMEOUTS none{};
  if (!SetCommTimeouts(port, &none)) return false;
  port_ = port;
  // Settings the port does not take (five data bits on a USB adapter, say)
  // leave it as it was: the UART has no way to say so, and the far end
  // shows it as garbled bytes, as it would on a PC.
  DCB wanted = to_dcb(settings_, dtr_, rts_, saved_dcb_);
  SetCommState(port_, &wanted);
  if (!drive_outputs()) {
    release();
    return false;
  }
  return true;
}

void ComLine::release() {
  if (dead()) return;
  settle(port_, write_, writing_);
  if (reading_) {
    CancelIoEx(port_, &read_);
    DWORD n = 0;
    GetOverlappedResult(port_, &read_, &n, TRUE);
    reading_ = false;
  }
  SetCommState(port_, &saved_dcb_);
  SetCommTimeouts(port_, &saved_timeouts_);
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
}

void ComLine::go_dead(Micros now) {
  if (dead()) return;
  CancelIoEx(port_, nullptr);
  DWORD n = 0;
  if (reading_) GetOverlappedResult(port_, &read_, &n, TRUE);
  if (writing_) GetOverlappedResult(port_, &write_, &n, TRUE);
  reading_ = writing_ = false;
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
  received_.clear();
  received_head_ = 0;
  queued_.clear();
  modem_read_ = false;
  retry_at_ = now + kRetryInterval;
}

void ComLine::look_again(Micros now) {
  if (!dead() || now < retry_at_) return;
  retry_at_ = now + kRetryInterval;
  HANDLE port = open_port(com_path(name_));
  if (port == INVALID_HANDLE_VALUE) return;
  if (!take(port)) CloseHandle(port);
}

bool ComLine::drive_outputs() {
  if (!modem_lines_) return true;
  if (EscapeCommFunction(port_, dtr_ ? SETDTR : CLRDTR) && EscapeCommFunction(port_, rts_ ? SETRTS : CLRRTS))
    return true;
  if (no_modem_lines(GetLastError())) {
    modem_lines_ = false;
    return true;
  }
  return false;
}

void ComLine::configure(const pc::LineSettings& settings, Micros now) {
  settings_ = settings;
  look_again(now);
  if (dead()) return;
  DCB current{};
  current.DCBlength = sizeof current;
  if (!GetCommState(port_, &current)) {
    go_dead(now);
    return;
  }
  DCB wanted = to_dcb(settings, dtr_, rts_, current);
  SetCommState(port_, &wanted);
}

void ComLine::set_outputs(bool dtr, bool rts, Micros now) {
  const bool changed = dtr != dtr_ || rts != rts_;
  dtr_ = dtr;
  rts_ = rts;
  look_again(now);
  if (changed && !dead() && !drive_outputs()) go_dead(now);
  pump(now);  // DTR up: reading starts again
}

bool ComLine::transmit(std::uint8_t byte, Micros now) {
  look_again(now);
  pump(now);
  if (dead() || queued_.size() >= kQueueLimit) return false;
  queued_.push_back(byte);
  if (!writing_) start_write(now);
  return !dead();
}

pc::ModemInputs ComLine::inputs(Micros now) {
  look_again(now);
  if (dead()) return {};
  if (!modem_lines_) return {.cts = true, .dsr = true, .ri = false, .dcd = true};
  if (!modem_read_ || now - modem_read_at_ >= kModemPollInterval) {
    DWORD bits = 0;
    if (!GetCommModemStatus(port_, &bits)) {
      if (no_modem_lines(GetLastError())) {
        modem_lines_ = false;
        return inputs(now);
      }
      go_dead(now);
      return {};
    }
    modem_ = {.cts = (bits & MS_CTS_ON) != 0, .dsr = (bits & MS_DSR_ON) != 0,
              .ri = (bits & MS_RING_ON) != 0, .dcd = (bits & MS_RLSD_ON) != 0};
    modem_read_ = true;
    modem_read_at_ = now;
  }
  return modem_;
}

int ComLine::receive(std::uint8_t* into, int room, Micros now) {
  look_again(now);
  pump(now);
  if (!dtr_) return 0;  // held off: what was read waits here
  const std::size_t have = received_.size() - received_head_;
  const std::size_t n = std::min(have, static_cast<std::size_t>(std::max(room, 0)));
  if (n > 0) {
    std::memcpy(into, received_.data() + received_head_, n);
    received_head_ += n;
    if (received_head_ == received_.size()) {
      received_.clear();
      received_head_ = 0;
      pump(now);  // all handed over: the next read
    }
  }
  return static_cast<int>(n);
}

Micros ComLine::next_event(Micros now) {
  if (dead()) return std::max(retry_at_, now);
  pump(now);
  // Bytes read and not handed over wait for the program to make room in
  // the FIFO, which it does in a platform call: no reason to wake.
  return pc::kNever;
}

void ComLine::wait_handles(std::vector<HANDLE>& out) {
  if (dead()) return;
  if (reading_) out.push_back(read_.hEvent);
  if (writing_) out.push_back(write_.hEvent);
}

void ComLine::pump(Micros now) {
  if (dead()) return;
  if (writing_ && HasOverlappedIoCompleted(&write_)) {
    DWORD n = 0;
    writing_ = false;
    if (!GetOverlappedResult(port_, &write_, &n, FALSE)) {
      go_dead(now);
      return;
    }
    // A write that ended short (a time-out) puts the rest back in front.
    if (n < writing_bytes_.size()) queued_.insert(queued_.begin(), writing_bytes_.begin() + n, writing_bytes_.end());
  }
  if (!writing_ && !queued_.empty()) start_write(now);
  if (dead()) return;

  if (reading_ && HasOverlappedIoCompleted(&read_)) {
    DWORD n = 0;
    reading_ = false;
    if (GetOverlappedResult(port_, &read_, &n, FALSE)) {
      if (n == 1) received_.push_back(read_byte_);
      // What else has come is in the driver already: take it at once, a
      // read of exactly that many.
      DWORD errors = 0;
      COMSTAT status{};
      if (n == 1 && ClearCommError(port_, &errors, &status) && status.cbInQue > 0) {
        const std::size_t at = received_.size();
        received_.resize(at + status.cbInQue);
        DWORD got = 0;
        ResetEvent(read_.hEvent);
        BOOL ok = ReadFile(port_, received_.data() + at, status.cbInQue, &got, &read_);
        if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(port_, &read_, &got, TRUE);
        received_.resize(at + (ok ? got : 0));
        if (!ok && GetLastError() != ERROR_TIMEOUT) {
          go_dead(now);
          return;
        }
      }
    } else if (const DWORD e = GetLastError(); e != ERROR_TIMEOUT && e != ERROR_OPERATION_ABORTED) {
      go_dead(now);
      return;
    }
  }
  // Nothing more is read while DTR is down, or while bytes wait to be
  // handed over: they wait in the driver, and the far end is held off.
  if (!reading_ && may_read() && received_.empty()) start_read(now);
}

void ComLine::start_read(Micros now) {
  ResetEvent(read_.hEvent);
  if (ReadFile(port_, &read_byte_, 1, nullptr, &read_) || GetLastError() == ERROR_IO_PENDING) {
    reading_ = true;
  } else {
    go_dead(now);
  }
}

void ComLine::start_write(Micros now) {
  writing_bytes_.swap(queued_);
  queued_.clear();
  ResetEvent(write_.hEvent);
  if (WriteFile(port_, writing_bytes_.data(), static_cast<DWORD>(writing_bytes_.size()), nullptr, &write_) ||
      GetLastError() == ERROR_IO_PENDING) {
    writing_ = true;
  } else {
    go_dead(now);
  }
}

}  // namespace windows
