#include "sim_server.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ecfsim {

namespace {

using pc::kNever;
using pc::Micros;

// After a late wake-up the bytes that were due go out together, but never
// more than this much of the line's time at once: the pace holds on average
// and a reader that held the line off gets no burst.
constexpr Micros kCatchUp = 10'000;
// With no reader on the pseudo-terminal, look again this often.
constexpr Micros kReaderRetry = 100'000;
// Modem lines cannot wake poll: look at them this often.
constexpr Micros kModemPoll = 10'000;
// With --once, how often to see whether the reader has taken everything.
constexpr Micros kDrainCheck = 20'000;

Micros monotonic() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Micros>(ts.tv_sec) * 1'000'000 + static_cast<Micros>(ts.tv_nsec) / 1000;
}

bool reading_command(const std::vector<std::uint8_t>& command) {
  return command.size() >= 2 && command[0] == 0x1B && command[1] == 0x08;
}

}  // namespace

Server::Server(Port& port, printer::FiscalPrinter& printer, Pacing pacing, std::FILE* record)
    : port_(port), printer_(printer), pacing_(pacing), record_(record), start_(monotonic()) {
  if (pacing_.fast) pacing_.char_time = 0;
}

Micros Server::now() const { return monotonic() - start_; }

bool Server::take_input(Micros t) {
  std::uint8_t buf[4096];
  for (int round = 0; round < 16; ++round) {
    ssize_t n = ::read(port_.fd(), buf, sizeof buf);
    if (n > 0) {
      reader_gone_ = false;
      for (ssize_t i = 0; i < n; ++i) {
        model_time_ = std::max(t, model_time_);
        printer_.receive(buf[i], model_time_);
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      reader_gone_ = false;
      break;
    }
    // A pseudo-terminal whose slave nobody holds reads EIO until one opens
    // it; a device that does so has gone.
    if (!port_.pseudo_terminal()) {
      std::fprintf(stderr, "ecfsim: %s: the device is gone\n", port_.name().c_str());
      return false;
    }
    reader_gone_ = true;
    reader_gone_at_ = t;
    break;
  }
  const auto& frames = printer_.frames();
  for (; frames_seen_ < frames.size(); ++frames_seen_)
    if (reading_command(frames[frames_seen_])) reading_asked_ = true;
  return true;
}

void Server::produce(Micros t) {
  Micros floor = std::max(model_time_, t > kCatchUp ? t - kCatchUp : 0);
  while (out_.size() < kChunk) {
    Micros start = std::max(wire_free_, floor);
    Micros ready = printer_.next_ready(start);
    if (ready == kNever) break;
    start = std::max(start, ready);
    if (start > t) break;
    std::optional<std::uint8_t> byte = printer_.next_byte(start);
    if (!byte) break;
    out_.push_back(*byte);
    model_time_ = floor = start;
    wire_free_ = start + pacing_.char_time;
  }
}

bool Server::send() {
  bool wrote = false;
  while (out_sent_ < out_.size()) {
    ssize_t n = ::write(port_.fd(), out_.data() + out_sent_, out_.size() - out_sent_);
    if (n > 0) {
      if (record_) std::fwrite(out_.data() + out_sent_, 1, static_cast<std::size_t>(n), record_);
      out_sent_ += static_cast<std::size_t>(n);
      wrote = true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    if (!port_.pseudo_terminal()) {
      std::fprintf(stderr, "ecfsim: %s: the device is gone\n", port_.name().c_str());
      return false;
    }
    reader_gone_ = true;
    break;
  }
  if (wrote && record_) std::fflush(record_);
  if (out_sent_ == out_.size()) {
    out_.clear();
    out_sent_ = 0;
  }
  return true;
}

bool Server::reading_done() {
  if (!reading_asked_ || !out_.empty()) return false;
  if (printer_.next_ready(now()) != kNever || printer_.held()) return false;
  std::optional<int> left = port_.untaken();
  if (!left || *left > 0) {
    quiet_checks_ = 0;
    return false;
  }
  // The kernel counts only what has reached the reader's queue: look a few
  // times before believing it.
  return ++quiet_checks_ >= 3;
}

int Server::run(const volatile std::sig_atomic_t& stop, const sigset_t& wake, bool once) {
  Micros t = now();
  // Without modem lines the printer sees DSR on for good.
  if (!port_.modem_lines()) printer_.pc_outputs(true, true, t);

  while (!stop) {
    t = now();
    if (port_.modem_lines()) {
      Port::ReaderPins pins = port_.reader_pins();
      model_time_ = std::max(t, model_time_);
      printer_.pc_outputs(pins.dtr, pins.rts, model_time_);
      port_.drive(printer_.pc_inputs(t));
    }
    if (!take_input(t)) return 1;
    if (out_.empty()) produce(t);
    if (!send()) return 1;
    if (once && reading_done()) return 0;

    // Sleep until the reader sends, the kernel takes more, or the next byte
    // is due; with nothing to do, until a signal.
    pollfd p{port_.fd(), 0, 0};
    const bool pending = !out_.empty();
    Micros wake_at = kNever;
    if (!pending) {
      Micros ready = printer_.next_ready(t);
      if (ready != kNever) wake_at = std::max(ready, wire_free_);
    }
    if (reader_gone_) {
      wake_at = std::min(wake_at, reader_gone_at_ + kReaderRetry);
    } else {
      p.events = POLLIN;
      if (pending) p.events |= POLLOUT;
    }
    if (port_.modem_lines()) wake_at = std::min(wake_at, t + kModemPoll);
    if (once && reading_asked_) wake_at = std::min(wake_at, t + kDrainCheck);

    timespec timeout{};
    timespec* limit = nullptr;
    if (wake_at != kNever) {
      Micros d = wake_at > t ? wake_at - t : 0;
      timeout.tv_sec = static_cast<time_t>(d / 1'000'000);
      timeout.tv_nsec = static_cast<long>(d % 1'000'000) * 1000;
      limit = &timeout;
    }
    // A hung-up descriptor would wake poll at once, for ever: leave it out.
    ::ppoll(&p, reader_gone_ ? 0 : 1, limit, &wake);
  }
  return 0;
}

}  // namespace ecfsim
