#include "platform/windows/wait_timer.h"

#include <algorithm>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace windows {
namespace {

// The unit of the timer resolution is 100 ns.
constexpr ULONG kOneMs = 10'000;

}  // namespace

// ntdll is in every process: asking it for the timer resolution loads
// nothing.
TimerResolution::Set nt_set_timer_resolution() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  FARPROC f = GetProcAddress(ntdll, "NtSetTimerResolution");
  return f == nullptr ? nullptr : reinterpret_cast<TimerResolution::Set>(reinterpret_cast<void*>(f));
}

void TimerResolution::want(bool fine) {
  if (set_ == nullptr || fine == raised_) return;
  ULONG current = 0;
  // A raise the system refuses leaves the waits to its tick.
  if (set_(kOneMs, fine ? TRUE : FALSE, &current) >= 0 || !fine) raised_ = fine;
}

bool time_outs_as_fine() {
  // ntdll is wine's when it has the function wine adds to it.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

// Manual reset: arming it again always clears a firing that no wait took (a
// wait that another handle ended first), so no wait ends before its own
// deadline for an earlier one. Null where the system has none.
HANDLE high_resolution_timer() {
  return CreateWaitableTimerExW(nullptr, nullptr,
                                CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                TIMER_ALL_ACCESS);
}

}  // namespace

WaitTimer::WaitTimer(bool time_outs)
    : timer_(time_outs ? nullptr : high_resolution_timer()),
      resolution_(time_outs || timer_ != nullptr ? nullptr : nt_set_timer_resolution()) {}

WaitTimer::~WaitTimer() {
  if (timer_ != nullptr) CloseHandle(timer_);
}

WaitTimer::Wait WaitTimer::arm_until(std::int64_t deadline, std::int64_t now) {
  if (timer_ != nullptr && armed_ && deadline == armed_for_) return {timer_, INFINITE};
  const Wait w = arm(deadline - now);
  armed_ = w.handle != nullptr;
  armed_for_ = deadline;
  return w;
}

WaitTimer::Wait WaitTimer::arm(std::int64_t us) {
  armed_ = false;
  us = std::max<std::int64_t>(us, 0);
  resolution_.before_wait(us);
  if (timer_ != nullptr) {
    // Negative: relative to now, in 100 ns units; -1 rather than 0, which
    // some systems take as "never".
    LARGE_INTEGER due;
    due.QuadPart = -std::max<std::int64_t>(us * 10, 1);
    if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) return {timer_, INFINITE};
  }
  return {nullptr, static_cast<DWORD>(std::min<std::int64_t>((us + 999) / 1000, INFINITE - 1))};
}

}  // namespace windows
