#include "platform/windows/windows_edge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/machine/console.h"
#include "platform/machine/keyboard.h"
#include "platform/windows/create_file.h"
#include "platform/windows/keys.h"
#include "platform/windows/last_words.h"

namespace windows {
namespace {

// An ask for keys without a wait looks at the console once the last look
// is this old: every wait watches it too, and sees a key at once.
constexpr pc::Micros kKeyLatency = 16'000;

// What the console's control handler saw, for the main flow to act on. The
// handler runs on a thread of its own: it only records and wakes.
std::atomic<int> g_breaks{0};     // Ctrl-Break (or Ctrl-C given as a signal)
std::atomic<int> g_ending{0};     // the exit status asked for: window closed, logoff, shutdown
HANDLE g_wake = nullptr;          // set by the handler; in every wait

// The status of a program ended by its console going away, as a hang-up
// ends it on Linux.
constexpr int kClosedStatus = 128 + 1;
// How long the handler holds the process while the main flow gives the
// console and the ports back; Windows ends it soon after in any case.
constexpr DWORD kEndingGraceMs = 5000;

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ++g_breaks;
      SetEvent(g_wake);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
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

WindowsEdge::WindowsEdge() : screen_(cp850_), display_(screen_) {
  QueryPerformanceFrequency(&frequency_);
  QueryPerformanceCounter(&start_);
  g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

WindowsEdge::~WindowsEdge() {
  SetConsoleCtrlHandler(on_control, FALSE);
}

void WindowsEdge::start() {
  screen_.start();
  SetConsoleCtrlHandler(on_control, TRUE);
  started_ = true;
  reading_console_ = true;
  if (!screen_.fits()) {
    display_.hide();
    screen_.show_too_small();
    too_small_ = true;
  }
}

pc::Micros WindowsEdge::now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  const long long ticks = t.QuadPart - start_.QuadPart;
  return static_cast<pc::Micros>(ticks / frequency_.QuadPart * 1'000'000 +
                                 ticks % frequency_.QuadPart * 1'000'000 / frequency_.QuadPart);
}

void WindowsEdge::charge(pc::Micros) { check_ending(); }

void WindowsEdge::check_ending() {
  if (const int status = g_ending.load(); status != 0) leave(status);
}

void WindowsEdge::add_line_handles(std::vector<HANDLE>& handles) {
  for (ComLine* line : lines_) line->wait_handles(handles);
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
  }
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS));
  return WaitForMultipleObjects(n, handles.data(), FALSE, timeout);
}

void WindowsEdge::wait(pc::Micros deadline) {
  check_ending();
  pc::Micros until = deadline;
  if (const pc::Micros draw = display_.due(); draw < until) until = draw;
  handles_.clear();
  handles_.push_back(g_wake);
  // The console's input handle is signalled while input waits there: the
  // wait watches it, and the console (a call to its driver, under wine a
  // process of its own) is read only when it says so.
  const DWORD console = reading_console_ ? static_cast<DWORD>(handles_.size()) : MAXIMUM_WAIT_OBJECTS;
  if (reading_console_) handles_.push_back(screen_.input());
  if (child_ && child_->started()) handles_.push_back(child_->handle());
  add_line_handles(handles_);
  const DWORD woke = wait_for(handles_, until);
  check_ending();
  if (reading_console_) {
    // The wait gives the first of its handles that is signalled: one after
    // the console's, or the time-out, says that no input waits. The
    // control handler's event (a Ctrl-C or Ctrl-Break to hand over as a
    // key) and a failed wait read it.
    if (woke == WAIT_OBJECT_0 + console || woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) {
      read_console();
    } else {
      looks_.looked(now());
    }
  }
  display_.catch_up(now());
}

void WindowsEdge::read_console() {
  INPUT_RECORD records[64];
  for (;;) {
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(screen_.input(), &pending) || pending == 0) break;
    DWORD n = 0;
    if (!ReadConsoleInputW(screen_.input(), records, 64, &n) || n == 0) break;
    for (DWORD i = 0; i < n; ++i) {
      if (records[i].EventType == KEY_EVENT) {
        translate_key(records[i].Event.KeyEvent, cp850_, too_small_ ? unseen_ : typed_);
      } else if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
        handle_resize();
      }
    }
  }
  for (int b = g_breaks.exchange(0); b > 0; --b) (too_small_ ? unseen_ : typed_).push_back(3);
  looks_.looked(now());
}

void WindowsEdge::handle_resize() {
  if (!started_ || !screen_.active()) return;
  screen_.update_size();
  too_small_ = !screen_.fits();
  if (!too_small_) {
    display_.show(now());
  } else {
    display_.hide();
    screen_.show_too_small();
  }
}

void WindowsEdge::pump_keys(pc::KeyBuffer& keys) {
  check_ending();
  // A look asks the input handle whether input waits; the console itself
  // (a call to its driver) is read only when it does, or when the control
  // handler has a Ctrl-C to hand over.
  if (reading_console_ && looks_.ask([this] { return now(); }, kKeyLatency)) {
    if (g_breaks.load() != 0 || WaitForSingleObject(screen_.input(), 0) != WAIT_TIMEOUT) {
      read_console();
    } else {
      looks_.looked(now());
    }
  }
  // Keys that find the buffer full are dropped, as the PC drops them, and
  // the console beeps once for them; so are keys typed while the screen
  // could not be seen.
  const bool dropped = keys.type(typed_) > 0 || !unseen_.empty();
  typed_.clear();
  unseen_.clear();
  if (dropped) screen_.ring_bell();
}

void WindowsEdge::present(const pc::TextConsole& console, bool complete) {
  check_ending();
  if (display_.current(console, complete)) return;
  display_.present(console, complete, now());
}

bool WindowsEdge::start_child(const char* command) {
  check_ending();
  // The child has the console to itself, in its own buffer and modes; the
  // program takes it back and draws it all again after.
  had_screen_ = started_ && screen_.active();
  reading_console_ = false;
  display_.hide();
  if (had_screen_) screen_.suspend();
  std::fflush(stdout);
  child_ = std::make_unique<Child>(command);
  return child_->started();
}

bool WindowsEdge::child_done() {
  check_ending();
  return !child_ || child_->done();
}

int WindowsEdge::finish_child() {
  const int status = child_ ? child_->status() : -1;
  child_.reset();
  if (had_screen_) {
    screen_.resume();
    reading_console_ = true;
    FlushConsoleInputBuffer(screen_.input());
    g_breaks = 0;
    handle_resize();
    had_screen_ = false;
  }
  return status;
}

void WindowsEdge::terminate(int code) { leave(code); }

std::FILE* WindowsEdge::create_file(const char* name) { return create_regular(name); }

void WindowsEdge::say_at_exit(std::string line) { said_at_exit_ = std::move(line); }

void WindowsEdge::restore_console() {
  screen_.suspend();
  SetConsoleCtrlHandler(on_control, FALSE);
}

void WindowsEdge::leave(int code) {
  if (started_) {
    const pc::TextConsole* console = display_.console();
    screen_.leave_with(console != nullptr ? console->memory() : nullptr);
  }
  std::fflush(stdout);
  if (!said_at_exit_.empty()) say_last(said_at_exit_);
  std::exit(code);
}

}  // namespace windows
