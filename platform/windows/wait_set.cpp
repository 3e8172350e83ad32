/*
 * Collects handles for one wait, blocks until one is signalled or the deadline passes, and records
 * the result for ready(). Each round runs start(), add() per source, then wait(); slots are
 * indexes into handles_.
 */
#include "platform/windows/wait_set.h"

#include <algorithm>
#include <utility>

namespace windows {

WaitSet::WaitSet(std::function<pc::Micros()> clock) : clock_(std::move(clock)) {}

void WaitSet::start(pc::Micros, pc::Micros until) {
  until_ = until;
  handles_.clear();
  first_ = -1;
  failed_ = false;
}

int WaitSet::add(host::Source source) {
  handles_.push_back(reinterpret_cast<HANDLE>(source.os));
  return static_cast<int>(handles_.size() - 1);
}

host::Woke WaitSet::wait() {
  const std::size_t sources = handles_.size();
  DWORD timeout = INFINITE;
  if (until_ != pc::kNever) {
    // Waits of a few milliseconds (the program's delay(1)) end when they
    // should, not a 15.6 ms tick later. The timer's handle goes last.
    const pc::Micros t = clock_();
    // A deadline already past is raised to the present, so the wait is never negative.
    const WaitTimer::Wait w =
        timer_.arm_until(static_cast<std::int64_t>(std::max(until_, t)), static_cast<std::int64_t>(t));
    if (w.handle != nullptr) handles_.push_back(w.handle);
    timeout = w.timeout_ms;
  } else {
    timer_.untimed();
  }
  if (handles_.empty() && timeout != INFINITE) {
    SleepEx(timeout, FALSE);
    return host::Woke::kTimedOut;
  }
  const DWORD n = static_cast<DWORD>(std::min<std::size_t>(handles_.size(), MAXIMUM_WAIT_OBJECTS));
  const DWORD woke = WaitForMultipleObjects(n, handles_.data(), FALSE, timeout);
  // Takes the timer's handle off again, leaving only the sources.
  handles_.resize(sources);
  if (woke == WAIT_FAILED) {
    failed_ = true;
    return host::Woke::kReady;
  }
  // With 2 sources, indexes 0 and 1 are theirs; index 2 is the timer and counts as timed out.
  if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + sources) {
    first_ = static_cast<int>(woke - WAIT_OBJECT_0);
    return host::Woke::kReady;
  }
  return host::Woke::kTimedOut;
}

}  // namespace windows
