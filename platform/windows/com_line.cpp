#include "platform/windows/com_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/windows/last_words.h"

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

// How long a write under way may take to finish when the line closes.
constexpr DWORD kCloseWaitMs = 1000;
// How long a cancelled operation may take to report its end. Every wait on
// the port is bounded: a driver that never ends a cancelled read (some do
// on an adapter pulled out) cannot hang the program, and a console closed
// meanwhile is still served.
constexpr DWORD kCancelWaitMs = 500;
// How long the bytes the driver says it holds may take to come: they are
// there already, unless the driver overstates its count (some USB adapters
// do); then the read is cancelled and what it had read is taken.
constexpr DWORD kDrainWaitMs = 50;

// Whether `op` has ended, waiting at most `ms` for it.
bool ended_within(const OVERLAPPED& op, DWORD ms) {
  return HasOverlappedIoCompleted(&op) || WaitForSingleObject(op.hEvent, ms) == WAIT_OBJECT_0;
}

// What the ports' refused settings are to say at the program's end, once
// the console is back.
std::string settings_complaints;

void say_complaints() { say_last(settings_complaints); }

void complain(const std::string& line) {
  // Registered after the program's own end (hold_window_at_exit), so said
  // before it waits for a key.
  if (settings_complaints.empty()) std::atexit(say_complaints);
  else settings_complaints += '\n';
  settings_complaints += line;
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

const std::string& port_complaints() { return settings_complaints; }

bool read_ended_gone(DWORD error, bool port_answers, bool aborted_before) {
  // No time-outs are set: a read that timed out has only not had its byte.
  if (error == ERROR_TIMEOUT) return false;
  // The program cancels no read without waiting for its end itself. An
  // abort that comes by itself is a driver letting go of a port that has
  // gone: a port that no longer answers is gone; one that answers may have
  // its read started once more, but a driver that aborts every read would
  // have it started again and again at once.
  if (error == ERROR_OPERATION_ABORTED) return !port_answers || aborted_before;
  return true;
}

// The Windows half of a host line: the COM port's handle and its
// overlapped read and write.
//
// Every read that ends, by itself, failed or cancelled, has its bytes
// handed over: a read that the port's end cancels (the line gone dead, the
// port let go of) may have had its byte all the same, and that byte comes
// before anything read later, on the port opened again.
class ComPort final : public host::Port {
 public:
  explicit ComPort(std::string name) : name_(std::move(name)) {}
  // A menu port: named by the system's list each time it opens.
  ComPort(std::function<std::string()> name_now, std::function<std::uint64_t()> changes)
      : name_now_(std::move(name_now)), changes_(std::move(changes)) {}
  ~ComPort() override {
    if (port_) close();
  }
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  bool open(const pc::LineSettings& settings, std::string& error) override {
    if (name_now_) {
      // The count first: a change after it is seen at the next look.
      seen_ = changes_();
      name_ = name_now_();
      if (name_.empty()) {
        error = "no serial port is listed for this port";
        return false;
      }
    }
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
    // The handle is the port's from here, and closed by it alone.
    port_.reset(port);
    gone_ = aborted_ = false;
    if (!take(settings)) {
      port_.reset();
      error = name_ + ": not a serial port";
      return false;
    }
    return true;
  }
  // Whether it has any shows at the first call on them.
  bool modem_lines() const override { return true; }
  bool follows_listing() const override { return static_cast<bool>(name_now_); }
  bool listing_changed() override { return name_now_ && changes_() != seen_; }

  host::Read read(std::uint8_t* into, int room) override {
    Taken r{into, room, kept_};
    r.give_kept();
    r.read.lost = std::exchange(kept_lost_, false);
    if (!port_) return r.read;
    // The port has said it is gone: the read under way is ended, what it
    // had read taken, and none started again.
    if (gone_) {
      end_read(r);
      r.read.gone = true;
      return r.read;
    }
    if (reading_) {
      // A byte that came would have ended the read a wait watched with:
      // while it is under way, the driver holds nothing.
      ReadOp& op = *read_;
      if (!HasOverlappedIoCompleted(&op.op)) return r.read;
      reading_ = false;
      DWORD n = 0;
      const bool done = GetOverlappedResult(port_.get(), &op.op, &n, FALSE) != 0;
      const DWORD e = done ? ERROR_SUCCESS : GetLastError();
      if (n == 1) r.give(op.byte);
      if (!done) {
        DWORD errors = 0;
        if (read_ended_gone(e, ClearCommError(port_.get(), &errors, nullptr) != 0, aborted_)) return gone(r);
        aborted_ = e == ERROR_OPERATION_ABORTED;
        return r.read;
      }
      aborted_ = false;
    }
    // What has come is in the driver: a look at its count (a call to the
    // driver; under wine no request to the server), then a read of exactly
    // that many, which ends at once. The errors the driver saw come with
    // it. A port that no longer answers has gone.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port_.get(), &errors, &status)) return gone(r);
    if ((errors & (CE_RXOVER | CE_OVERRUN | CE_FRAME)) != 0) r.read.lost = true;
    const DWORD more = std::min<DWORD>({status.cbInQue, static_cast<DWORD>(r.room - r.read.n),
                                        static_cast<DWORD>(host::HostLine::kReadChunk)});
    if (more > 0 && !drain(more, r)) return gone(r);
    return r.read;
  }

  Outcome write(std::uint8_t byte) override {
    if (progress() == Outcome::kGone) return Outcome::kGone;
    if (queued_.size() >= kQueueLimit) return Outcome::kNotNow;
    queued_.push_back(byte);
    if (!writing_ && !start_write()) return gone();
    return Outcome::kDone;
  }
  Outcome progress() override {
    if (writing_ && HasOverlappedIoCompleted(&write_->op)) {
      DWORD n = 0;
      writing_ = false;
      if (!GetOverlappedResult(port_.get(), &write_->op, &n, FALSE)) return gone();
      // A write that ended short (a time-out) puts the rest back in front.
      const auto& bytes = write_->bytes;
      if (n < bytes.size()) queued_.insert(queued_.begin(), bytes.begin() + n, bytes.end());
    }
    if (!writing_ && !queued_.empty() && !start_write()) return gone();
    return Outcome::kDone;
  }

  Outcome drive(host::Pin pin, bool on) override {
    const bool dtr = pin == host::Pin::kDtr;
    (dtr ? dtr_ : rts_) = on;
    if (EscapeCommFunction(port_.get(), dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS)))
      return Outcome::kDone;
    return no_modem_lines(GetLastError()) ? Outcome::kNotSupported : gone();
  }
  Outcome modem_inputs(pc::ModemInputs& into) override {
    DWORD bits = 0;
    if (!GetCommModemStatus(port_.get(), &bits)) return no_modem_lines(GetLastError()) ? Outcome::kNotSupported : gone();
    into = {.cts = (bits & MS_CTS_ON) != 0, .dsr = (bits & MS_DSR_ON) != 0,
            .ri = (bits & MS_RING_ON) != 0, .dcd = (bits & MS_RLSD_ON) != 0};
    return Outcome::kDone;
  }
  Outcome apply(const pc::LineSettings& settings) override {
    DCB current{};
    current.DCBlength = sizeof current;
    if (!GetCommState(port_.get(), &current)) return gone();
    return set_state(to_dcb(settings, dtr_, rts_, current)) ? Outcome::kDone : Outcome::kFailed;
  }

  void close() override {
    if (writing_ && !ended_within(write_->op, kCloseWaitMs)) end_write();
    writing_ = false;
    Taken ignored{nullptr, 0, kept_};
    end_read(ignored);
    kept_.clear();
    SetCommState(port_.get(), &saved_dcb_);
    SetCommTimeouts(port_.get(), &saved_timeouts_);
    let_go();
  }
  void drop() override {
    if (writing_) end_write();
    writing_ = false;
    // What the read under way had read comes first at the next read.
    Taken keep{nullptr, 0, kept_};
    end_read(keep);
    kept_lost_ = kept_lost_ || keep.read.lost;
    let_go();
  }

  // A wait that watches for bytes has a read of one byte under way, whose
  // end wakes it. One that could not start marks the port gone, for the
  // next read to say.
  void watch_bytes(std::vector<HANDLE>& out) {
    if (!port_ || gone_) return;
    if (!reading_ && !start_read()) {
      gone_ = true;
      return;
    }
    out.push_back(read_->op.hEvent);
  }
  // Whether the read a wait watched has ended (a byte came, or it failed).
  bool read_ended() const { return !reading_ || HasOverlappedIoCompleted(&read_->op); }
  void watch_writes(std::vector<HANDLE>& out) const {
    if (port_ && writing_) out.push_back(write_->op.hEvent);
  }

 private:
  struct CloseHandleOf {
    void operator()(HANDLE h) const { CloseHandle(h); }
  };
  // An overlapped operation's OVERLAPPED and event, and its buffer, on the
  // heap as one: one a driver never ends is abandoned whole (never freed,
  // as the driver may still write into it), and the next has a new one.
  struct Op {
    Op() { op.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Op() { CloseHandle(op.hEvent); }
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;
    OVERLAPPED op{};
  };
  struct ReadOp : Op {
    std::uint8_t byte = 0;  // the read that waits for the next byte
    std::array<std::uint8_t, host::HostLine::kReadChunk> more{};  // what came with it
  };
  struct WriteOp : Op {
    std::vector<std::uint8_t> bytes;  // the write in progress
  };
  template <typename T>
  static void abandon(std::unique_ptr<T>& op) {
    static_cast<void>(op.release());
  }

  // A read's bytes as they are handed over: into the caller's room, and
  // what does not fit (or has no caller) kept for the next read.
  struct Taken {
    std::uint8_t* into;
    int room;
    std::vector<std::uint8_t>& kept;
    host::Read read{};
    void give(std::uint8_t byte) {
      if (read.n < room) into[read.n++] = byte;
      else kept.push_back(byte);
    }
    void give_kept() {
      std::size_t i = 0;
      for (; i < kept.size() && read.n < room; ++i) into[read.n++] = kept[i];
      kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i));
    }
  };

  host::Read gone(Taken& r) {
    gone_ = true;
    r.read.gone = true;
    return r.read;
  }
  Outcome gone() {
    gone_ = true;
    return Outcome::kGone;
  }

  // Sets the opened port up; false when it is no serial port.
  bool take(const pc::LineSettings& settings) {
    if (!read_) read_ = std::make_unique<ReadOp>();
    if (!write_) write_ = std::make_unique<WriteOp>();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port_.get(), &dcb) || !GetCommTimeouts(port_.get(), &saved_timeouts_)) return false;
    saved_dcb_ = dcb;
    // No time-outs: a read ends when its count has come. Only that and the
    // interval time-out behave alike on Windows and wine.
    COMMTIMEOUTS none{};
    if (!SetCommTimeouts(port_.get(), &none)) return false;
    set_state(to_dcb(settings, dtr_, rts_, saved_dcb_));
    return true;
  }
  // Settings the port refuses leave it at those it had, another program's
  // speed perhaps: the operator would see only that no printer answers. The
  // first refusal is said at the program's end, with the port and why.
  bool set_state(DCB wanted) {
    if (SetCommState(port_.get(), &wanted)) return true;
    const DWORD e = GetLastError();
    if (!said_settings_) {
      said_settings_ = true;
      complain("leitmemf: " + name_ + ": the port did not take the line's settings (" + message_of(e) +
               "); it kept its own");
    }
    return false;
  }

  // Reads the `count` bytes the driver says it holds into the caller's
  // room, through the read's own buffer; false when the port has gone.
  bool drain(DWORD count, Taken& r) {
    if (!read_) read_ = std::make_unique<ReadOp>();
    ReadOp& op = *read_;
    // ReadFile resets the event itself.
    if (!ReadFile(port_.get(), op.more.data(), count, nullptr, &op.op) && GetLastError() != ERROR_IO_PENDING)
      return false;
    if (!ended_within(op.op, kDrainWaitMs)) {
      CancelIoEx(port_.get(), &op.op);
      if (!ended_within(op.op, kCancelWaitMs)) {
        // What it read, if anything, is not known: counted as lost.
        abandon(read_);
        r.read.lost = true;
        return false;
      }
    }
    // Done, cancelled or failed: the bytes it had read are handed over.
    DWORD got = 0;
    const bool done = GetOverlappedResult(port_.get(), &op.op, &got, FALSE) != 0;
    const DWORD e = done ? ERROR_SUCCESS : GetLastError();
    for (DWORD i = 0; i < got; ++i) r.give(op.more[i]);
    return done || e == ERROR_OPERATION_ABORTED || e == ERROR_TIMEOUT;
  }
  // Ends the read under way: cancelled, unless it has ended, and waited
  // for (bounded). The byte it had read goes to `r`; one it may have read,
  // in a read that does not end even so, is counted as lost.
  void end_read(Taken& r) {
    if (!reading_) return;
    reading_ = false;
    ReadOp& op = *read_;
    if (!HasOverlappedIoCompleted(&op.op)) {
      CancelIoEx(port_.get(), &op.op);
      if (!ended_within(op.op, kCancelWaitMs)) {
        abandon(read_);
        r.read.lost = true;
        return;
      }
    }
    // Done, cancelled or failed: a byte it had read is handed over.
    DWORD n = 0;
    GetOverlappedResult(port_.get(), &op.op, &n, FALSE);
    if (n == 1) r.give(op.byte);
  }
  // Ends the write under way, cancelled and waited for (bounded).
  void end_write() {
    if (HasOverlappedIoCompleted(&write_->op)) return;
    CancelIoEx(port_.get(), &write_->op);
    if (!ended_within(write_->op, kCancelWaitMs)) abandon(write_);
  }
  void let_go() {
    port_.reset();
    queued_.clear();
  }
  bool start_read() {
    if (!read_) read_ = std::make_unique<ReadOp>();
    reading_ = ReadFile(port_.get(), &read_->byte, 1, nullptr, &read_->op) || GetLastError() == ERROR_IO_PENDING;
    return reading_;
  }
  bool start_write() {
    if (!write_) write_ = std::make_unique<WriteOp>();
    write_->bytes.swap(queued_);
    queued_.clear();
    writing_ = WriteFile(port_.get(), write_->bytes.data(), static_cast<DWORD>(write_->bytes.size()), nullptr,
                         &write_->op) ||
               GetLastError() == ERROR_IO_PENDING;
    return writing_;
  }

  std::string name_;
  std::function<std::string()> name_now_;     // a menu port's name, as listed now
  std::function<std::uint64_t()> changes_;     // and the list's changes so far
  std::uint64_t seen_ = 0;                     // as they were at the last open
  std::unique_ptr<void, CloseHandleOf> port_;
  DCB saved_dcb_{};
  COMMTIMEOUTS saved_timeouts_{};
  bool dtr_ = false, rts_ = false;  // as last driven, for the DCB
  bool said_settings_ = false;
  bool gone_ = false;     // the port has answered that it is gone
  bool aborted_ = false;  // the last read ended aborted, asked for by nobody

  std::unique_ptr<ReadOp> read_;
  bool reading_ = false;
  // Bytes a read had when the port was let go of, handed over first at
  // the next read, and whether one that never ended may have had one.
  std::vector<std::uint8_t> kept_;
  bool kept_lost_ = false;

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
  return std::unique_ptr<ComLine>(new ComLine(std::move(port), host::Opening::kAtOnce));
}

std::unique_ptr<ComLine> ComLine::when_turned_on(const std::string& name) {
  return std::unique_ptr<ComLine>(new ComLine(std::make_unique<ComPort>(name), host::Opening::kWhenTurnedOn));
}

std::unique_ptr<ComLine> ComLine::following(std::function<std::string()> name,
                                            std::function<std::uint64_t()> changes) {
  return std::unique_ptr<ComLine>(
      new ComLine(std::make_unique<ComPort>(std::move(name), std::move(changes)), host::Opening::kWhenTurnedOn));
}

ComLine::ComLine(std::unique_ptr<ComPort> port, host::Opening opening)
    : host::HostLine(std::move(port), pc::LineSettings{},
                     {.reopen = host::LineChoices::Reopen::kUnderItsName,
                      .pacing = host::LineChoices::Pacing::kScheduled,
                      .look_chars = 3},
                     opening),
      com_(static_cast<ComPort&>(this->port())) {}

pc::Micros ComLine::wait_handles(std::vector<HANDLE>& out, pc::Micros span, bool behind) {
  com_.watch_writes(out);
  const WaitRequest wanted = wait_request(behind);
  watching_ = left_out_ = false;
  if (!wanted.bytes) return wanted.look_at;
  // A wait briefer than the line's look interval goes without the port: the
  // line looks at it on its schedule, and no read is under way to end for
  // each byte that comes (under wine a round of requests to the server).
  if (span < wanted.quiet) {
    left_out_ = true;
    return wanted.look_at;
  }
  // A read that could not start counts as ended: the read after the wait
  // learns that the port has gone.
  com_.watch_bytes(out);
  watching_ = true;
  return wanted.look_at;
}

void ComLine::wait_ended(pc::Micros at) {
  if (watching_) wait_saw(com_.read_ended());
  else if (left_out_) wait_left_out();
  watching_ = left_out_ = false;
  HostLine::wait_ended(at);
}

}  // namespace windows
