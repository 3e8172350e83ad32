#include "platform/host/edge.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/host/cli/prefix.h"
#include "platform/machine/text_console.h"

namespace host {

std::string replaced_line(const std::string& name, const std::string& kept, int error) {
  std::string line = name + " was replaced by someone else after the reading was written: ";
  if (!kept.empty()) return line + "the reading is kept in " + kept;
  return line + "the reading could not be kept (" + std::strerror(error) + ")";
}

HostEdge::HostEdge(std::unique_ptr<Screen> screen, std::unique_ptr<WaitSet> waits,
                   std::unique_ptr<CaptureFile> capture, EdgeChoices choices)
    : display_(*screen),
      screen_(std::move(screen)),
      waits_(std::move(waits)),
      capture_(std::move(capture)),
      stand_in_(screen_->stand_in()),
      keyboard_(screen_->has_keyboard()),
      choices_(choices) {}

HostEdge::~HostEdge() = default;

void HostEdge::start() {
  screen_->start();
  taken();
  started_ = true;
  reading_ = true;
  if (!screen_->fits()) {
    display_.hide();
    screen_->show_too_small();
    too_small_ = true;
  }
}

void HostEdge::restore() {
  if (screen_->active()) screen_->suspend();
  given_back();
}

void HostEdge::handle_resize() {
  if (!started_ || !screen_->active()) return;
  screen_->update_size();
  too_small_ = !screen_->fits();
  if (!too_small_) {
    screen_->clear();
    display_.show(now());
    if (display_.console() == nullptr) screen_->flush();
  } else {
    display_.hide();
    screen_->show_too_small();
  }
}

namespace {

// Whether a wait from `t` to `until` lasts at least `span`.
bool lasts(pc::Micros t, pc::Micros until, pc::Micros span) {
  return until == pc::kNever || (until > t ? until - t : 0) >= span;
}

}  // namespace

void HostEdge::wait(pc::Micros deadline) {
  check();
  const pc::Micros t = now();
  pc::Micros until = std::min(deadline, screen_->keys_due());
  // A held-back draw ends the wait when it is due, unless no more than a
  // brief wait would be left after it: then it is drawn when the wait ends,
  // at most kBriefWait late and well inside a frame, instead of the wait
  // being cut in two. Every wait is a wake-up of the process (under wine a
  // round trip to its server too), and the program's delay(1) loop would
  // otherwise wake twice a delay while a draw is held back.
  // Nor does it cut short a wait that may leave the machine behind, which
  // ends within the polling slack: the draw waits for it.
  if (const pc::Micros draw = display_.due();
      draw < until && lasts(std::max(draw, t), until, kBriefWait) && !behind_)
    until = draw;
  until = wait_limit(t, until);
  // What each line asks of the wait; one that looks at its device on its
  // own (behind, while bytes flow) ends the wait by then.
  for (LineWait& w : lines_) {
    w.asked = w.line->wait_request(behind_);
    until = std::min(until, std::max(w.asked.look_at, t));
  }

  const std::optional<Source> input = screen_->input_source();
  const WaitPlan plan{.brief = !lasts(t, until, kBriefWait),
                      .keys = input.has_value() && watches_keys(t, until)};
  waits_->start(t, until);
  add_sources(*waits_, plan);
  const int input_slot = plan.keys ? waits_->add(*input) : -1;
  // A wait shorter than a line's quiet goes without its device: what it
  // would wake for can wait for the look at the line that follows every
  // wait. A byte the UART holds for sending has no quiet.
  for (LineWait& w : lines_) {
    w.left_out = w.asked.bytes && !lasts(t, until, w.asked.quiet);
    w.bytes = w.asked.bytes && !w.left_out;
    w.slot = w.line->watch(*waits_, w.bytes, w.asked.room);
  }

  const Woke woke = waits_->wait();
  // A wait that ran out of time ended at `until`, as near as anything here
  // needs it (a look, a held-back draw): only a wait that ended sooner
  // reads the clock again. The machine reads it after every wait anyway.
  const pc::Micros after = woke == Woke::kTimedOut ? std::max(t, until) : now();
  for (LineWait& w : lines_) {
    // A wait that a signal cut short said nothing of the device.
    if (w.left_out || (w.bytes && woke == Woke::kCutShort)) w.line->wait_left_out();
    else if (w.bytes) w.line->wait_saw(w.line->came(*waits_, w.slot));
    w.line->wait_ended(after);
  }
  after_wait(*waits_, woke);
  if (plan.keys && woke != Woke::kCutShort) {
    if (waits_->ready(input_slot)) {
      read_keys();
    } else {
      looks_.looked(after);
      keys_quiet(after);
    }
  }
  settle_keys();
  display_.catch_up(after);
}

void HostEdge::begin_look() {
  look_takes_burst_ = program_waits_ && (pc_keys_ == nullptr || pc_keys_->empty()) && typed_.empty();
}

void HostEdge::read_keys() {
  begin_look();
  if (!screen_->read(now(), *this)) {
    // End of file or EIO: the terminal hung up. Reading it again would only
    // give the same forever.
    end_from_outside(kHungUpStatus, "the terminal hung up", Leaving::kGone);
  }
  looks_.looked(now());
}

void HostEdge::settle_keys() {
  if (screen_->keys_due() != pc::kNever) settle_keys_at(now());
}

void HostEdge::settle_keys_at(pc::Micros t) {
  if (t < screen_->keys_due()) return;
  // An ESC settles as a key only once all the terminal has sent is read:
  // the rest of its sequence may be there.
  if (reading_) {
    read_keys();
  } else {
    begin_look();
  }
  screen_->settle(t, *this);
}

void HostEdge::typed(std::span<const std::uint8_t> codes) {
  if (too_small_) {
    if (!codes.empty()) dropped_ = true;
    return;
  }
  if (look_takes_burst_) {
    if (typed_.type(codes) > 0) dropped_ = true;
    one_at_a_time_ = !typed_.empty();
    return;
  }
  const std::size_t held = (pc_keys_ != nullptr ? pc_keys_->keystrokes() : 0) + typed_.keystrokes();
  const std::size_t room = held < pc::KeyBuffer::kKeystrokes ? pc::KeyBuffer::kKeystrokes - held : 0;
  if (typed_.type(codes, typed_.keystrokes() + room) > 0) dropped_ = true;
}

void HostEdge::beep_if_dropped() {
  if (!dropped_) return;
  dropped_ = false;
  if (started_ && screen_->active()) screen_->ring_bell();
}

void HostEdge::pump_keys(pc::KeyBuffer& keys) {
  check();
  pc_keys_ = &keys;
  // An ask without a wait reads the clock only on its pace (one in
  // kAsksPerClock), and only where keys are typed at the screen: keys due
  // later than at once settle then, or in a wait. A capture asks on every
  // byte, and a screen whose keys are always due some time ahead (the
  // unattended one, for its progress) would otherwise cost a clock read a
  // byte; its progress moves with its cells, drawn as the count moves.
  std::optional<pc::Micros> t;
  const auto read_clock = [this, &t] { return *(t = now()); };
  if (reading_ && keyboard_ && looks_.ask(read_clock, choices_.key_latency)) read_keys();
  if (const pc::Micros due = screen_->keys_due(); due == 0) {
    settle_keys_at(t ? *t : now());
  } else if (due != pc::kNever && t) {
    settle_keys_at(*t);
  }
  if (!typed_.empty()) {
    if (!one_at_a_time_) {
      if (keys.take_all(typed_) > 0) dropped_ = true;
    } else if (keys.empty()) {
      keys.take_one(typed_);
    }
    if (typed_.empty()) one_at_a_time_ = false;
    if (!keys.empty()) program_waits_ = false;
  }
  beep_if_dropped();
}

void HostEdge::present(const pc::TextConsole& console, bool complete) {
  check();
  // A terminal that hung up, or may have, is not drawn on any more.
  if (ending_from_outside_ && outside_how_ != Leaving::kNormally) return;
  if (console.scrolled() != scrolled_seen_) {
    screen_->scrolled_out(console, scrolled_seen_);
    scrolled_seen_ = console.scrolled();
  }
  if (display_.current(console, complete)) return;  // the common case: costs two compares
  display_.present(console, complete, now());
}

bool HostEdge::start_child(const char* command) {
  check();
  if (stand_in_ != nullptr) return stand_in_->start_child(command);
  had_screen_ = started_ && screen_->active();
  reading_ = false;
  looks_.forget();
  display_.hide();
  if (had_screen_) screen_->suspend();
  std::fflush(stdout);
  return run_child(command);
}

bool HostEdge::child_done() {
  check();
  return !child_running();
}

std::FILE* HostEdge::create_file(const char* name) {
  return stand_in_ != nullptr ? stand_in_->create_file(name) : capture_->create(name);
}

bool HostEdge::commit_file(std::FILE* file) { return capture_->commit(file); }

bool HostEdge::check_file(const char* name, std::string& kept, int& error) {
  if (stand_in_ != nullptr) return stand_in_->check_file(name, kept, error);
  if (capture_->check(name, kept, error)) return true;
  said_before_.push_back(prefixed(replaced_line(name, kept, error)));
  return false;
}

int HostEdge::finish_child() {
  if (stand_in_ != nullptr) return stand_in_->finish_child();
  // The OS half may leave from here, with the terminal still in its normal
  // mode, when it was asked to end while the child ran.
  const ChildEnd end = end_child();
  if (had_screen_) {
    screen_->resume(end.killed);
    reading_ = true;
    handle_resize();
    had_screen_ = false;
  }
  return end.status;
}

void HostEdge::end_from_outside(int code, std::string cause, Leaving how) {
  if (ending_from_outside_) return;
  ending_from_outside_ = true;
  outside_cause_ = std::move(cause);
  outside_how_ = how;
  break_program(code);
  leave(code, how);
}

void HostEdge::leave(int code, Leaving how) {
  leaving();
  if (!outside_cause_.empty()) {
    // One line: what ended it, and what the program said it leaves.
    const std::string said = std::exchange(said_at_exit_, {});
    const std::string_view own = unprefixed(said);
    said_at_exit_ = prefixed(outside_cause_ + (own.empty() ? "" : ": " + std::string(own)));
  }
  if (stand_in_ != nullptr) code = stand_in_->leaving(code, said_at_exit_);
  if (started_) {
    const pc::TextConsole* console = display_.console();
    screen_->leave(console != nullptr ? console->memory() : nullptr, how);
  }
  std::fflush(stdout);
  // Below the last screen, on a terminal that is ours no more.
  for (const std::string& line : said_before_) say_last(line);
  if (!said_at_exit_.empty()) say_last(said_at_exit_);
  exit_process(code);
  std::abort();  // exit_process never comes back
}

}  // namespace host
