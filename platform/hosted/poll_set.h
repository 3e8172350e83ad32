// The descriptors one wait of the hosted edge polls: its own (the signal
// pipe, the terminal, a child) and those its lines ask for. A descriptor
// can do without the poll in a wait shorter than its `quiet`; such a wait
// leaves it out. When the poll is over, each line is told what came of its
// descriptor (PolledLine::polled), or that the wait went without it.
#pragma once

#include <poll.h>

#include <vector>

#include "platform/hosted/serial/polled_line.h"
#include "platform/machine/time.h"

namespace hosted {

class PollSet {
 public:
  // Starts a wait from `now` to `until` (kNever: no time limit).
  void start(pc::Micros now, pc::Micros until);
  // Adds a descriptor; gives its slot for revents(), or -1 when this wait
  // leaves it out.
  int add(int fd, short events, pc::Micros quiet = 0);
  // Adds what the line asks for (PolledLine::poll_request), or tells it
  // at once that this wait leaves its descriptor out.
  void add_line(PolledLine& line, bool behind = false);
  // Waits until the time is up, a descriptor is ready or a signal comes;
  // gives what ppoll(2) gives (-1 for a signal).
  int poll();
  // What the poll found on the descriptor in `slot` (0 for a left-out one).
  short revents(int slot) const { return slot < 0 ? short{0} : fds_[static_cast<std::size_t>(slot)].revents; }
  std::size_t size() const { return fds_.size(); }
  // When the wait ends at the latest: as started, or sooner for a line.
  pc::Micros until() const { return until_; }

 private:
  bool watches(pc::Micros quiet) const;

  pc::Micros now_ = 0;
  pc::Micros until_ = pc::kNever;
  std::vector<pollfd> fds_;
  std::vector<PolledLine*> lines_;  // one per entry of fds_: the line to tell, if any
};

}  // namespace hosted
