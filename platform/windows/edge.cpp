#include "platform/windows/edge.h"

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/windows/capture_file.h"
#include "platform/windows/last_words.h"
#include "platform/windows/wait_set.h"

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

WindowsEdge::WindowsEdge() : WindowsEdge(new Console(g_breaks)) {}

WindowsEdge::WindowsEdge(Console* console) : WindowsEdge(std::unique_ptr<host::Screen>(console), console) {}

WindowsEdge::WindowsEdge(std::unique_ptr<host::Screen> screen) : WindowsEdge(std::move(screen), nullptr) {}

WindowsEdge::WindowsEdge(std::unique_ptr<host::Screen> screen, Console* console)
    : host::HostEdge(std::move(screen), std::make_unique<WaitSet>([this] { return now(); }),
                     std::make_unique<CaptureFile>(),
                     {.key_latency = kKeyLatency}),
      console_(console) {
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

pc::Micros WindowsEdge::wait_limit(pc::Micros t, pc::Micros until) {
  return reading_ && console_ != nullptr ? std::min(until, t + SizeLooks::kEvery) : until;
}

void WindowsEdge::keys_quiet(pc::Micros now) {
  if (console_ != nullptr && console_->size_changed(now)) handle_resize();
}

void WindowsEdge::add_sources(host::WaitSet& set, const WaitPlan& plan) {
  // A brief wait (the program's delay(1) loop) watches the console only
  // once the last look at it is host::kKeyLook old, and the control
  // handler's event with it: a key, a Ctrl-Break or a window closed is seen
  // within that, and the rest of the brief waits watch nothing of the
  // console's (under wine each wait on it is a request to the wine server).
  // The handler's event goes first: a Ctrl-C or Ctrl-Break it woke the wait
  // for is handed over as a key, the console's input read after it.
  if (plan.keys || !plan.brief) set.add(source_of(g_wake));
  if (child_ && child_->started()) set.add(source_of(child_->handle()));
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

void WindowsEdge::given_back() { SetConsoleCtrlHandler(on_control, FALSE); }

void WindowsEdge::say_last(const std::string& line) { windows::say_last(line); }

void WindowsEdge::exit_process(int code) {
  // An unattended reading's outcome is read before its own window closes,
  // whatever it is.
  if (code == 0 && !unattended()) ends_well();
  std::exit(code);
}

}  // namespace windows
