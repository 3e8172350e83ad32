// The set one wait of the Linux edge polls (host::WaitSet): descriptors,
// each watched for reading or writing, in one ppoll(2), which a signal cuts
// short (it is never restarted).
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

#include "platform/host/wait_set.h"
#include "platform/machine/time.h"

namespace linux_host {

class WaitSet final : public host::WaitSet {
 public:
  void start(pc::Micros now, pc::Micros until) override;
  // `source.os` is a descriptor.
  int add(host::Source source) override;
  host::Woke wait() override;
  // What poll found on it: its events, a hang-up or an error.
  bool ready(int slot) const override { return revents(slot) != 0; }

  // What the descriptor in `slot` is watched for, and what poll found on it.
  short events(int slot) const { return fds_[static_cast<std::size_t>(slot)].events; }
  short revents(int slot) const { return slot < 0 ? short{0} : fds_[static_cast<std::size_t>(slot)].revents; }
  std::size_t size() const { return fds_.size(); }

 private:
  pc::Micros now_ = 0;
  pc::Micros until_ = pc::kNever;
  std::vector<pollfd> fds_;
};

}  // namespace linux_host
