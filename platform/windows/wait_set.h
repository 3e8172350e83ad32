// The set one wait of the Windows edge waits on (host::WaitSet): handles, in
// one WaitForMultipleObjects, with the deadline a high-resolution timer's
// (wait_timer.h) or the wait's own timeout. A wait with nothing to watch is
// a sleep: under wine one in the process itself, with no request to the
// server.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/host/wait_set.h"
#include "platform/windows/wait_timer.h"

namespace windows {

// A handle as a wait's source.
inline host::Source source_of(HANDLE handle) { return {.os = reinterpret_cast<std::intptr_t>(handle)}; }

class WaitSet final : public host::WaitSet {
 public:
  // `clock`: the edge's, in microseconds; read as the timer is set.
  explicit WaitSet(std::function<pc::Micros()> clock);

  void start(pc::Micros now, pc::Micros until) override;
  // `source.os` is a handle.
  int add(host::Source source) override;
  // A wait that failed says every source may be ready.
  host::Woke wait() override;
  // The wait names the first handle signalled: that one is ready, and any
  // added after it may be; one before it was not.
  bool ready(int slot) const override { return slot >= 0 && (failed_ || (first_ >= 0 && slot >= first_)); }
  std::size_t size() const { return handles_.size(); }

 private:
  std::function<pc::Micros()> clock_;
  WaitTimer timer_{time_outs_as_fine()};
  std::vector<HANDLE> handles_;
  pc::Micros until_ = pc::kNever;
  int first_ = -1;       // the first handle signalled, after the wait
  bool failed_ = false;  // the wait failed
};

}  // namespace windows
