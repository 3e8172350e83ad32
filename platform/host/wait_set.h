// What one wait of the edge watches, as the OS waits on it: sources added,
// a wait until a time, and which sources are ready after it. The policy of
// the wait (how long, what a brief one leaves out, what is told after) is
// the host edge's (edge.h); each OS half gives only the set: ppoll(2) over
// descriptors on Linux, WaitForMultipleObjects over handles on Windows.
#pragma once

#include <cstdint>

#include "platform/machine/time.h"

namespace host {

// One thing a wait can watch, as its OS names it: a descriptor and what it
// is watched for (Linux), or a handle that is signalled when it is ready
// (Windows, where `for_` says nothing more).
struct Source {
  enum class For { kReading, kWriting };
  std::intptr_t os = -1;
  For for_ = For::kReading;
};

// How a wait ended.
enum class Woke {
  kTimedOut,  // its time was up and no source was ready
  kReady,     // a source is ready (ready() says which)
  kCutShort,  // a signal cut it short before any source was seen
};

class WaitSet {
 public:
  virtual ~WaitSet() = default;
  // Starts a wait from `now` to `until` (kNever: no time limit), with no
  // sources yet.
  virtual void start(pc::Micros now, pc::Micros until) = 0;
  // Adds a source; gives its slot for ready().
  virtual int add(Source source) = 0;
  // Waits until a source is ready, the time is up or a signal comes. A wait
  // with nothing to watch sleeps.
  virtual Woke wait() = 0;
  // Whether the source in `slot` may be ready after the wait: on Linux what
  // poll found (readable, writable or hung up, as it was watched for); on
  // Windows the wait names only the first handle signalled, so a handle
  // added after it may be ready too, and every one after a wait that
  // failed. False for a slot below 0.
  virtual bool ready(int slot) const = 0;
};

}  // namespace host
