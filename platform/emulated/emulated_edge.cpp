#include "emulated_edge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/linux/files/capture_file.h"

namespace emulated {

namespace {

std::string seconds(Micros t) {
  char text[48];
  std::snprintf(text, sizeof text, "%llu.%06llu s", static_cast<unsigned long long>(t / 1'000'000),
                static_cast<unsigned long long>(t % 1'000'000));
  return text;
}

std::string key_name(std::uint8_t code) {
  char text[16];
  if (code > 0x20 && code < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", code);
  } else {
    std::snprintf(text, sizeof text, "0x%02X", code);
  }
  return text;
}

}  // namespace

EmulatedEdge::EmulatedEdge(const KeyScript& keys, Micros time_limit, Shell shell, Finish finish)
    : capture_(std::make_unique<files::CaptureFile>()),
      script_(keys.all()),
      limit_(time_limit),
      shell_(std::move(shell)),
      finish_(std::move(finish)) {}

EmulatedEdge::~EmulatedEdge() = default;

Micros EmulatedEdge::next_key_due() const {
  if (next_ >= script_.size()) return pc::kNever;
  const KeyScript::Key& key = script_[next_];
  return key.on_wait ? armed_due_ : key.time;
}

void EmulatedEdge::wait(Micros deadline) {
  // Emulated lines do all they do at their scheduled events: the clock
  // jumps to the next of them.
  // A key already due is typed the next time keys are taken; it is no
  // reason to hold the clock.
  const Micros key_due = next_key_due();
  Micros target = std::min(deadline, key_due > now_ ? key_due : pc::kNever);
  // A child running ends the wait when it ends.
  if (child_ends_ > now_) target = std::min(target, child_ends_);
  if (target == pc::kNever && winding_up_) {
    std::fputs("emulated PC: the report of a finished run waits for something that never comes\n", stderr);
    std::abort();
  }
  if (target == pc::kNever) {
    std::string why = "the program waits ";
    why += waiting_for_key_ ? "for a key" : "with no deadline";
    why += " and nothing more can happen: no event on the lines, ";
    if (next_ >= script_.size()) {
      why += "no key left in the script";
    } else {
      why += std::to_string(keys_left()) + " key(s) left, the next (" + key_name(script_[next_].code) +
             ") typed only when the program waits for a key";
    }
    end(Ending::stalled, -1, why);
  }
  waiting_for_key_ = false;
  if (target <= now_) return;
  if (target > limit_) {
    now_ = limit_;
    over_time();
  }
  now_ = target;
}

void EmulatedEdge::pump_keys(pc::KeyBuffer& keys) {
  // Strictly in script order: a key is not typed before the one ahead of it.
  // The keys due are typed together, so that an extended key's two codes are
  // one keystroke; what finds the buffer full is dropped, as on the PC.
  due_codes_.clear();
  while (next_key_due() <= now_) {
    due_codes_.push_back(script_[next_].code);
    ++next_;
    armed_due_ = pc::kNever;
    waiting_for_key_ = false;
  }
  keys_dropped_ += keys.type(due_codes_);
}

void EmulatedEdge::waiting_for_key() {
  waiting_for_key_ = true;
  if (next_ < script_.size() && script_[next_].on_wait && armed_due_ == pc::kNever) {
    const Micros after = script_[next_].time;
    armed_due_ = after > pc::kNever - 1 - now_ ? pc::kNever - 1 : now_ + after;
  }
}

void EmulatedEdge::present(const pc::TextConsole& console, bool complete) {
  // The screen is the video memory itself; a test reads it when it wants.
  (void)console;
  (void)complete;
}

bool EmulatedEdge::start_child(const char* command) {
  commands_.emplace_back(command != nullptr ? command : "");
  child_status_ = shell_ ? shell_(command) : 0;
  if (child_status_ == -1) return false;
  child_ends_ = now_ + child_time_;
  return true;
}

int EmulatedEdge::finish_child() {
  child_ends_ = 0;
  return child_status_;
}

void EmulatedEdge::terminate(int code) {
  // As the process ends, the program's open files are written out.
  std::fflush(nullptr);
  end(Ending::exited, code, {});
}

std::FILE* EmulatedEdge::create_file(const char* name) {
  // The run's working directory is a real one.
  return capture_->create(name);
}

bool EmulatedEdge::check_file(const char* name, std::string& kept, int& error) {
  return capture_->check(name, kept, error);
}

void EmulatedEdge::over_time() {
  end(Ending::timed_out, -1, "the virtual clock passed the time limit of " + seconds(limit_));
}

void EmulatedEdge::end(Ending how, int code, const std::string& why) {
  if (finish_) {
    std::string report = why;
    if (!report.empty()) report += " (at " + seconds(now_) + ")";
    finish_(how, code, report);
  }
  std::fputs("emulated PC: the run ended with nowhere to go\n", stderr);
  std::abort();
}

}  // namespace emulated
