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

// Whether a wait's own timeout ends it as finely as a waitable timer would:
// under wine both are the wine server's timer (to the millisecond), and
// setting a waitable one is a request to the server of its own, on every
// wait.
bool time_outs_as_fine();

class WaitTimer {
 public:
  // `time_outs`: the wait's own timeout is the deadline, rounded up to the
  // millisecond, with no timer made and no resolution raised (where
  // time_outs_as_fine()).
  explicit WaitTimer(bool time_outs = false);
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
  // The same for a deadline on the caller's clock (microseconds), `now`
  // being its time. A wait that another handle cut short is followed by one
  // for the same deadline: the timer is still set for it (or has fired, the
  // deadline past) and is not set again, which would cost a call to the
  // system for nothing.
  Wait arm_until(std::int64_t deadline, std::int64_t now);

 private:
  HANDLE timer_ = nullptr;
  bool resolution_raised_ = false;
  bool armed_ = false;          // the timer is set for armed_for_
  std::int64_t armed_for_ = 0;  // on the clock of arm_until's caller
};

}  // namespace windows
