#include "platform/linux/wait_set.h"

#include <ctime>

namespace linux_host {

void WaitSet::start(pc::Micros now, pc::Micros until) {
  now_ = now;
  until_ = until;
  fds_.clear();
}

int WaitSet::add(host::Source source) {
  const short events = source.for_ == host::Source::For::kWriting ? POLLOUT : POLLIN;
  fds_.push_back({static_cast<int>(source.os), events, 0});
  return static_cast<int>(fds_.size() - 1);
}

host::Woke WaitSet::wait() {
  timespec timeout{};
  const timespec* limit = nullptr;
  if (until_ != pc::kNever) {
    const pc::Micros left = until_ > now_ ? until_ - now_ : 0;
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000);
    timeout.tv_nsec = static_cast<long>((left % 1'000'000) * 1000);
    limit = &timeout;
  }
  // Nothing to watch: a plain sleep, which a signal cuts short all the same
  // (it is never restarted) and which costs less than an empty poll.
  if (fds_.empty() && limit != nullptr)
    return ::clock_nanosleep(CLOCK_MONOTONIC, 0, limit, nullptr) == 0 ? host::Woke::kTimedOut : host::Woke::kCutShort;
  const int n = ::ppoll(fds_.data(), fds_.size(), limit, nullptr);
  if (n < 0) {
    for (pollfd& p : fds_) p.revents = 0;
    return host::Woke::kCutShort;
  }
  return n == 0 ? host::Woke::kTimedOut : host::Woke::kReady;
}

}  // namespace linux_host
