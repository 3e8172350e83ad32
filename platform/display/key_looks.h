// When a host edge looks at its terminal or console for keys. Every wait
// looks at it; a program may also ask for keys without waiting, on every
// byte it takes (a capture a key can stop), and there a look, and even the
// clock read that decides on one, would cost more than all the rest of the
// ask. Both edges pace those asks the same way.
#pragma once

#include <optional>

#include "platform/machine/time.h"

namespace display {

class KeyLooks {
 public:
  // Of the asks without a wait, every this many read the clock.
  static constexpr int kAsksPerClock = 16;

  // The terminal was looked at, at `t`.
  void looked(pc::Micros t) { last_ = t; }
  // It was not ours for a while (a child program had it).
  void forget() { last_.reset(); }
  bool looked_within(pc::Micros t, pc::Micros span) const { return last_ && t - *last_ < span; }

  // An ask for keys without a wait: whether it looks at the terminal. Only
  // every kAsksPerClock-th ask reads the clock (`now`), and it looks only
  // once the last look is `latency` old.
  template <class Now>
  bool ask(Now&& now, pc::Micros latency) {
    if (++asks_ < kAsksPerClock) return false;
    asks_ = 0;
    return !looked_within(now(), latency);
  }

 private:
  std::optional<pc::Micros> last_;
  int asks_ = 0;
};

}  // namespace display
