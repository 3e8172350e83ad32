// The scenario harness: runs the program (or any piece of it) on a fresh
// emulated PC in a fresh process, so that every global starts as the program
// expects, and gives back what a test asserts on: the screen, the virtual
// time, the files left in the working directory, the shell commands, the
// exit code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/time.h"

namespace emulated {

using pc::Micros;

// Keys typed during a run, in order. A key is typed either at a moment of
// the virtual clock, or once the program waits for a key (a blocking getch,
// a kbhit polling loop), `after` microseconds after it started waiting.
class KeyScript {
 public:
  struct Key {
    std::uint8_t code;
    bool on_wait;   // typed when the program waits, not at a fixed time
    Micros time;    // on_wait: the delay after the wait began; else the moment
  };
  KeyScript& at(Micros time, std::uint8_t code);
  KeyScript& at(Micros time, const std::string& codes);
  KeyScript& key(std::uint8_t code, Micros after = 0);        // on wait
  KeyScript& keys(const std::string& codes, Micros after = 0); // on wait, each
  KeyScript& extended(std::uint8_t scan, Micros after = 0);    // 0, then scan
  const std::vector<Key>& all() const { return keys_; }

 private:
  std::vector<Key> keys_;
};

struct Scenario {
  KeyScript keys;
  // Runs in the child before the program: attach lines and devices, preset
  // vectors, ports or the screen. Without it every port is standard with
  // nothing attached.
  std::function<void(pc::Machine&)> setup;
  // What the program is: the whole program by default, or a piece of it
  // (which should end with dos_exit; returning counts as exit code 0).
  std::function<int()> program;
  // Runs in the child when the program ends (dos_exit, a return, a stall or
  // the time limit): whatever it returns comes back as Result::report.
  std::function<std::string(pc::Machine&)> report;
  // What dos_system does. By default the command is recorded and 0 returned.
  std::function<int(const char*)> shell;
  // How long each command runs on the virtual clock (the lines are served
  // meanwhile); none by default.
  Micros child_time = 0;
  // Files to place in the working directory before the run.
  std::map<std::string, std::string> files;
  // Setup of the working directory after the files are placed (make it
  // read-only, put a directory where a file would go, …).
  std::function<void(const std::string& dir)> prepare;
  // How large a file the program may write: a write past it fails, as on a
  // full disk (the file-size limit of the run, its signal ignored).
  std::optional<std::uint64_t> file_size_limit;
  // The run ends when the virtual clock passes this.
  Micros time_limit = 4 * 3600 * Micros{1'000'000};
};

struct Result {
  int exit_code = -1;
  bool exited = false;        // the program ended through dos_exit or a return
  bool stalled = false;       // it waited with nothing left to happen
  bool timed_out = false;     // the virtual clock passed the time limit
  bool crashed = false;       // the child died of a signal
  std::string stall_report;
  Micros time = 0;
  std::array<std::uint8_t, 4000> screen{};
  int cursor_column = 0, cursor_row = 0;  // screen coordinates, from 1
  std::vector<std::string> shell_commands;
  std::map<std::string, std::string> files;  // the working directory after the run
  std::string report;
  std::size_t keys_left = 0;  // keys of the script never typed
  std::size_t keys_dropped = 0;  // keystrokes that found the keyboard buffer full
  std::string said_at_exit;      // the line the program left on the standard error

  std::uint8_t char_at(int column, int row) const;
  std::uint8_t attr_at(int column, int row) const;
  // `length` characters of row `row` from `column`, as the CP850 bytes.
  std::string text(int column, int row, int length) const;
  std::string row_text(int row) const { return text(1, row, 80); }
};

Result run(const Scenario& scenario);

}  // namespace emulated
