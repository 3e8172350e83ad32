/*
 * Gathers what one wait watches and sleeps on it in ppoll. start() empties the set, add() and
 * add_line() fill it, and poll() then tells each line kept in it how the wait went. A line can
 * bring the end forward, so the order of adding decides what counts as brief.
 */
#include "platform/hosted/poll_set.h"

#include <ctime>

namespace hosted {

void PollSet::start(pc::Micros now, pc::Micros until) {
  now_ = now;
  until_ = until;
  fds_.clear();
  lines_.clear();
}

bool PollSet::watches(pc::Micros quiet) const {
  if (until_ == pc::kNever) return true;
  // With 3000 left, a source whose quiet is 5000 is left out.
  return (until_ > now_ ? until_ - now_ : 0) >= quiet;
}

int PollSet::add(int fd, short events, pc::Micros quiet) {
  if (!watches(quiet)) return -1;
  fds_.push_back({fd, events, 0});
  // The null keeps lines_ in step with fds_, so one index serves both.
  lines_.push_back(nullptr);
  return static_cast<int>(fds_.size() - 1);
}

void PollSet::add_line(PolledLine& line, bool behind) {
  const PollRequest request = behind ? line.poll_request_behind() : line.poll_request();
  // An overdue request ends the wait at now_, not before it.
  if (request.until < until_) until_ = std::max(request.until, now_);
  if (request.events == 0) return;
  if (!watches(request.quiet)) {
    line.not_polled();
    return;
  }
  fds_.push_back({request.fd, request.events, 0});
  lines_.push_back(&line);
}

int PollSet::poll() {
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
  if (fds_.empty() && limit != nullptr) return ::clock_nanosleep(CLOCK_MONOTONIC, 0, limit, nullptr) == 0 ? 0 : -1;
  const int n = ::ppoll(fds_.data(), fds_.size(), limit, nullptr);
  for (std::size_t i = 0; i < fds_.size(); ++i) {
    if (lines_[i] == nullptr) continue;
    if (n >= 0) lines_[i]->polled(fds_[i].revents);
    else lines_[i]->not_polled();
  }
  return n;
}

}  // namespace hosted
