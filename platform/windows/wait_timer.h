// The deadline of the edge's waits, to the millisecond or better: a
// high-resolution waitable timer that goes in with the handles waited on.
// Where the system has no high-resolution timers (Windows 7 and 8, and 10
// before 1803), the wait's own timeout ends it, and the process's timer
// resolution is raised to 1 ms (what the multimedia timer did, without
// loading its DLL) only while the waits are short: a machine at 1 ms ticks
// wakes all its cores 64 times as often, so as browsers do, the next wait
// that is long, or has no deadline, lowers it again.
#pragma once

#include <windows.h>

#include <cstdint>

namespace windows {

// Whether a wait's own timeout ends it as finely as a waitable timer would:
// under wine both are the wine server's timer (to the millisecond), and
// setting a waitable one is a request to the server of its own, on every
// wait.
bool time_outs_as_fine();

// The process's timer resolution, raised to 1 ms while the waits need it.
class TimerResolution {
 public:
  // NtSetTimerResolution's shape: the resolution in 100 ns units, set or
  // let go of, and the one in force.
  using Set = LONG(WINAPI*)(ULONG desired, BOOLEAN set, ULONG* current);
  // Waits shorter than this are ended to the millisecond: the system's tick
  // of 15.6 ms would end a delay(100) up to a sixth late, and the detection
  // would take replies that come too late.
  static constexpr std::int64_t kFineBelowUs = 200'000;

  // `set`: ntdll's NtSetTimerResolution (null: it is not there, and nothing
  // is raised).
  explicit TimerResolution(Set set) : set_(set) {}
  ~TimerResolution() { want(false); }
  TimerResolution(const TimerResolution&) = delete;
  TimerResolution& operator=(const TimerResolution&) = delete;

  // A wait of `us` is coming (-1: one with no deadline).
  void before_wait(std::int64_t us) { want(us >= 0 && us < kFineBelowUs); }
  bool raised() const { return raised_; }

 private:
  void want(bool fine);
  Set set_;
  bool raised_ = false;
};

// ntdll's NtSetTimerResolution; null where there is none.
TimerResolution::Set nt_set_timer_resolution();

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
  // A wait with no deadline is coming.
  void untimed() { resolution_.before_wait(-1); }
  // The same for a deadline on the caller's clock (microseconds), `now`
  // being its time. A wait that another handle cut short is followed by one
  // for the same deadline: the timer is still set for it (or has fired, the
  // deadline past) and is not set again, which would cost a call to the
  // system for nothing.
  Wait arm_until(std::int64_t deadline, std::int64_t now);

 private:
  HANDLE timer_ = nullptr;
  TimerResolution resolution_;  // raised only where there is no timer
  bool armed_ = false;          // the timer is set for armed_for_
  std::int64_t armed_for_ = 0;  // on the clock of arm_until's caller
};

}  // namespace windows
