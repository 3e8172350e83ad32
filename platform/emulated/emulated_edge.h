// The edge of the emulated PC: a virtual clock that only moves when the
// machine charges it or waits, a key script typed at moments of that clock
// or when the program waits for a key, the screen left in memory, and a
// shell that only records what it was asked to run and answers as the test
// scripted it, its child running for a span of the virtual clock.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/machine/edge.h"

namespace files {
class CaptureFile;
}

namespace emulated {

class EmulatedEdge final : public pc::Edge {
 public:
  enum class Ending { exited, stalled, timed_out };
  // Where the run goes when it ends: it collects the outcome and never
  // returns. `why` says what happened for a stall or the time limit.
  using Finish = std::function<void(Ending, int exit_code, const std::string& why)>;
  using Shell = std::function<int(const char*)>;

  EmulatedEdge(const KeyScript& keys, Micros time_limit, Shell shell, Finish finish);
  ~EmulatedEdge() override;

  Micros now() override { return now_; }
  bool cheap_clock() const override { return true; }
  void charge(Micros us) override {
    now_ += us;
    if (now_ > limit_) [[unlikely]] over_time();
  }
  void wait(Micros deadline) override;
  void pump_keys(pc::KeyBuffer& keys) override;
  void waiting_for_key() override;
  void present(const pc::TextConsole& console, bool complete) override;
  // The scripted shell answers at once; the child then runs for the span
  // set by set_child_time (none by default). A scripted -1 is a child that
  // could not be started.
  bool start_child(const char* command) override;
  bool child_done() override { return now_ >= child_ends_; }
  int finish_child() override;
  [[noreturn]] void terminate(int code) override;
  std::FILE* create_file(const char* name) override;
  bool check_file(const char* name, std::string& kept, int& error) override;
  void say_at_exit(std::string line) override { said_at_exit_ = std::move(line); }

  // The run is being wound up (its outcome is collected): the clock no
  // longer ends it, and a wait with nothing to come aborts the process,
  // since there is no end left to go to.
  void wind_up() {
    winding_up_ = true;
    limit_ = pc::kNever;
  }

  // How long each child runs on the virtual clock.
  void set_child_time(Micros span) { child_time_ = span; }

  const std::vector<std::string>& shell_commands() const { return commands_; }
  std::size_t keys_left() const { return script_.size() - next_; }
  // Keystrokes of the script that found the keyboard buffer full.
  std::size_t keys_dropped() const { return keys_dropped_; }
  // What the program said on its way out (dos_exit_saying), or empty.
  const std::string& said_at_exit() const { return said_at_exit_; }

 private:
  // When the next key of the script is typed, or kNever: a timed key at its
  // moment, a key typed on a wait once the program has waited for a key.
  Micros next_key_due() const;
  [[noreturn]] void over_time();
  [[noreturn]] void end(Ending how, int code, const std::string& why);
  std::string describe_next_key() const;

  std::unique_ptr<files::CaptureFile> capture_;  // the run's capture files, in its real directory
  std::vector<KeyScript::Key> script_;
  std::size_t next_ = 0;     // the next key of the script to type
  Micros armed_due_ = pc::kNever;  // when the next key, typed on a wait, is due
  bool waiting_for_key_ = false;   // the program waited for a key since the last one came
  Micros now_ = 0;
  Micros limit_;
  Shell shell_;
  Finish finish_;
  std::vector<std::string> commands_;
  Micros child_time_ = 0;
  Micros child_ends_ = 0;  // when the child running ends (past: none runs)
  int child_status_ = 0;
  std::vector<std::uint8_t> due_codes_;
  std::size_t keys_dropped_ = 0;
  std::string said_at_exit_;
  bool winding_up_ = false;
};

}  // namespace emulated
