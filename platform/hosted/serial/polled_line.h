// A COM line on a host descriptor: the machine sees a pc::Line, the hosted
// edge watches the descriptor while the machine waits. Before each poll the
// edge asks the line what to watch; after it, the line is told what its
// descriptor reported, or that the wait went without it. How a line reads
// and when it looks is the line's own; the edge only carries the news.
#pragma once

#include "platform/machine/line.h"
#include "platform/machine/time.h"

namespace hosted {

// What one line asks of the coming poll.
struct PollRequest {
  int fd = -1;
  short events = 0;  // poll(2) events; 0: leave the descriptor out
  // A wait shorter than this may leave the descriptor out: what it would
  // wake for can wait for the look at the line that follows every wait.
  // 0: watched in every wait.
  pc::Micros quiet = 0;
  // The wait ends by then at the latest: the line looks at its device on
  // its own.
  pc::Micros until = pc::kNever;
};

class PolledLine : public pc::Line {
 public:
  // Asked before every poll of the edge.
  virtual PollRequest poll_request() = 0;
  // Asked instead before a poll that may leave the machine's clock behind
  // (pc::Edge::wait_behind).
  virtual PollRequest poll_request_behind() { return poll_request(); }
  // The poll watched the descriptor and it reported `revents` (0: nothing).
  virtual void polled(short revents) = 0;
  // The wait left the descriptor out (it was shorter than the line's
  // quiet), or a signal cut the poll short before it said anything.
  virtual void not_polled() = 0;
  // The wait is over, at `at` on the edge's clock.
  virtual void wait_ended(pc::Micros at) { (void)at; }
};

}  // namespace hosted
