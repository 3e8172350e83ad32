// The deadline of the edge's waits, to the millisecond or better: a
// high-resolution waitable timer that goes in with the handles waited on.
// Where the system has no high-resolution timers, the process's timer
// resolution is raised to 1 ms for as long as this lives (what the
// multimedia timer did, without loading its DLL) and the wait's own timeout
// ends it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace windows {

class WaitTimer {
 public:
  WaitTimer();
  ~WaitTimer();
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;

  // Whether the deadline comes from a high-resolution timer (else from the
  // 1 ms resolution, or the system's tick where even that was refused).
  bool high_resolution() const { return timer_ != nullptr; }

  // Arms the timer to fire `us` microseconds from now (0: at once) and
  // gives the handle to wait on with the others, and INFINITE as the wait's
  // timeout; without the timer, gives nullptr and the timeout in whole
  // milliseconds, rounded up (a wait that ends early only comes back to
  // wait again).
  struct Wait {
    HANDLE handle;
    DWORD timeout_ms;
  };
  Wait arm(std::int64_t us);

 private:
  HANDLE timer_ = nullptr;
  bool resolution_raised_ = false;
};

}  // namespace windows
