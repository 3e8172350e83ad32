#include "platform/windows/windows_edge.h"

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/windows/create_file.h"
#include "platform/windows/last_words.h"

namespace windows {
namespace {

// An ask for keys without a wait looks at the console once the last look
// is this old: the waits watch it too, and a longer one sees a key at once.
constexpr pc::Micros kKeyLatency = host::kKeyLook;

// What the console's control handler saw, for the main flow to act on. The
// handler runs on a thread of its own: it only records and wakes.
std::atomic<int> g_breaks{0};     // Ctrl-Break (or Ctrl-C given as a signal)
std::atomic<DWORD> g_last_break{CTRL_C_EVENT};  // which of the two came last
std::atomic<int> g_ending{0};     // the exit status asked for: window closed, shutdown
HANDLE g_wake = nullptr;          // set by the handler; in every wait

// The status of a program ended by its console going away, as a hang-up
// ends it on Linux; and of one ended by Ctrl-C or Ctrl-Break where no
// console is read (--read), as SIGINT ends it on Linux.
constexpr int kClosedStatus = host::kHungUpStatus;
constexpr int kInterruptedStatus = 128 + 2;
// How long the handler holds the process while the main flow gives the
// console and the ports back; Windows ends it soon after in any case.
constexpr DWORD kEndingGraceMs = 5000;

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_last_break = event;
      ++g_breaks;
      SetEvent(g_wake);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      // Only a process of no user's session gets it (a scheduled task's, as
      // SYSTEM), whenever any user logs off: not the end of its reading. A
      // program in the session that logs off is ended by Windows itself.
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_ending = kClosedStatus;
      SetEvent(g_wake);
      // Returning would end the process at once; the main flow ends it.
      Sleep(kEndingGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

WindowsEdge::WindowsEdge() : WindowsEdge(std::make_unique<Console>(g_breaks)) {}

WindowsEdge::WindowsEdge(std::unique_ptr<host::Screen> screen)
    : host::HostEdge(std::move(screen), {.key_latency = kKeyLatency, .polling_slack = host::kPollingSlack}),
      console_(dynamic_cast<Console*>(&this->screen())) {
  QueryPerformanceFrequency(&frequency_);
  QueryPerformanceCounter(&start_);
  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

WindowsEdge::~WindowsEdge() {
  SetConsoleCtrlHandler(on_control, FALSE);
}

void WindowsEdge::taken() { SetConsoleCtrlHandler(on_control, TRUE); }

pc::Micros WindowsEdge::now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  const long long ticks = t.QuadPart - start_.QuadPart;
  return static_cast<pc::Micros>(ticks / frequency_.QuadPart * 1'000'000 +
                                 ticks % frequency_.QuadPart * 1'000'000 / frequency_.QuadPart);
}

void WindowsEdge::charge(pc::Micros) { check_ending(); }

void WindowsEdge::check_ending() {
  if (const int status = g_ending.load(); status != 0)
    end_from_outside(status, "the console was closed", host::Leaving::kNormally);
  // With a console to read, Ctrl-C and Ctrl-Break are keys (Console::read);
  // without (--read), they end the program.
  if (console_ == nullptr && g_breaks.load() > 0)
    end_from_outside(kInterruptedStatus, g_last_break == CTRL_BREAK_EVENT ? "ended by Ctrl-Break" : "ended by Ctrl-C",
                     host::Leaving::kNormally);
}

void WindowsEdge::add_line_handles(std::vector<HANDLE>& handles, pc::Micros& until) {
  const pc::Micros t = now();
  const pc::Micros span = until == pc::kNever ? pc::kNever : std::max<pc::Micros>(until - t, 0);
  // A line that looks at its port on its own ends the wait by then.
  for (ComLine* line : lines_) until = std::min(until, std::max(t, line->wait_handles(handles, span, behind())));
}

DWORD WindowsEdge::wait_for(std::vector<HANDLE>& handles, pc::Micros deadline) {
  DWORD timeout = INFINITE;
  if (deadline != pc::kNever) {
    // Waits of a few milliseconds (the program's delay(1)) end when they
    // should, not a 15.6 ms tick later.
    const pc::Micros t = now();
    const WaitTimer::Wait w =
        timer_.arm_until(static_cast<std::int64_t>(std::max(deadline, t)), static_cast<std::int64_t>(t));
    if (w.handle != nullptr) handles.push_back(w.handle);
    timeout = w.timeout_ms;
  } else {
    timer_.untimed();
  }
  // A brief wait with nothing to watch and no timer's handle is a sleep:
  // under wine one in the process itself, with no request to the server.
  if (handles.empty() && timeout != INFINITE) {
    SleepEx(timeout, FALSE);
    return WAIT_TIMEOUT;
  }
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS));
  return WaitForMultipleObjects(n, handles.data(), FALSE, timeout);
}

void WindowsEdge::wait(pc::Micros deadline) {
  check_ending();
  pc::Micros until = std::min(deadline, screen().keys_due());
  // A held-back draw waits for the end of a wait that may leave the
  // machine behind (within host::kPollingSlack).
  if (const pc::Micros draw = display_.due(); draw < until && !behind()) until = draw;
  // The console's window is looked at in every wait that reads the console.
  if (reading_ && console_ != nullptr) until = std::min(until, now() + SizeLooks::kEvery);
  handles_.clear();
  // A brief wait (the program's delay(1) loop) watches the console only
  // once the last look at it is host::kKeyLook old, and the control handler's
  // event with it: a key, a Ctrl-Break or a window closed is seen within
  // that, and the rest of the brief waits watch nothing of the console's
  // (under wine each wait on it is a request to the wine server).
  const pc::Micros t = now();
  const bool brief = until != pc::kNever && until - t < host::kBriefWait;
  const bool console = console_ != nullptr && watches_keys(t, until);
  const bool wake = console || !brief;
  if (wake) handles_.push_back(g_wake);
  // The console's input handle is signalled while input waits there: the
  // wait watches it, and the console (a call to its driver, under wine a
  // process of its own) is read only when it says so.
  if (console) handles_.push_back(console_->input());
  if (child_ && child_->started()) handles_.push_back(child_->handle());
  add_line_handles(handles_, until);
  const DWORD woke = wait_for(handles_, until);
  const pc::Micros after = now();
  for (ComLine* line : lines_) line->wait_ended(after);
  check_ending();
  // The wait gives the first of its handles that is signalled: one after
  // the console's (index 1), or the time-out, says that no input waits. The
  // control handler's event (a Ctrl-C or Ctrl-Break to hand over as a key)
  // and a failed wait read it.
  if (console && woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 1 && woke != WAIT_FAILED) {
    looks_.looked(now());
    if (console_->size_changed(now())) handle_resize();
  } else if (reading_ && (console || console_ == nullptr)) {
    read_keys();
  }
  settle_keys();
  display_.catch_up(now());
}

bool WindowsEdge::run_child(const char* command) {
  child_ = std::make_unique<Child>(command);
  return child_->started();
}

bool WindowsEdge::child_running() { return child_ && !child_->done(); }

host::ChildEnd WindowsEdge::end_child() {
  const int status = child_ ? child_->status() : -1;
  child_.reset();
  return {.status = status};
}

std::FILE* WindowsEdge::make_file(const char* name) { return capture_.create(name); }

bool WindowsEdge::check_made_file(const char* name, std::string& kept, int& error) {
  return capture_.check(name, kept, error);
}

bool WindowsEdge::commit_file(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

void WindowsEdge::given_back() { SetConsoleCtrlHandler(on_control, FALSE); }

void WindowsEdge::say_last(const std::string& line) { windows::say_last(line); }

void WindowsEdge::exit_process(int code) {
  // An unattended reading's outcome is read before its own window closes,
  // whatever it is.
  if (code == 0 && !unattended()) ends_well();
  std::exit(code);
}

}  // namespace windows
