// An unattended reading (--read): what an edge does in place of its
// terminal or console when nobody is at the keyboard. The operator of our
// own (operator.h) reads every screen the program shows and answers every
// wait for a key; what it read goes to standard error as lines, with the
// capture's progress; the editor is not started, the capture file may have
// another name, and the exit status says what became of the reading.
//
// The edge keeps its clock, its lines and its waits; it hands this object
// the calls that would have gone to the terminal.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/cli/options.h"
#include "platform/host/operator.h"
#include "platform/machine/console.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/time.h"

namespace host {

// The lines on standard error, and the progress line among them: redrawn
// in place on a terminal (no more often than a few times a second), one
// line every 10 s otherwise.
class ErrorReport {
 public:
  static constexpr pc::Micros kPipeEvery = 10'000'000;
  static constexpr pc::Micros kTerminalEvery = 250'000;

  ErrorReport(std::function<void(std::string_view)> write, bool terminal)
      : write_(std::move(write)), terminal_(terminal) {}
  // "leitmemf: " and the line.
  void line(const std::string& text);
  // The capture's figures at `now`; `last` forces it out (the capture is over).
  void progress(const Operator::Progress& p, pc::Micros now, bool last = false);
  // The progress line's text.
  static std::string progress_text(const Operator::Progress& p, pc::Micros now);

 private:
  void end_progress();

  std::function<void(std::string_view)> write_;
  bool terminal_;
  bool shown_ = false;      // a progress line was drawn on the terminal and not ended
  std::size_t width_ = 0;   // its length, to blank what a shorter one leaves
  bool any_ = false;        // a progress line was given at all
  pc::Micros given_at_ = 0;
  std::uint64_t given_bytes_ = 0;
};

// Why `path` may not be given as --output: something that is not a plain
// file of its own stands there (a link, a folder, a device, a second name
// of a file). Empty when it may: the file's own rules are kept again when
// it is made.
std::string output_refusal(const std::string& path);

// What COM `port` (0-3) is, as the options make it: `default_device` for a
// port left to the default.
std::string port_text(const Options& options, int port, const std::string& default_device);

class Unattended {
 public:
  // What the OS half gives: how a capture file is made (the edge's own
  // rule), how standard error is written and whether it is a terminal.
  struct Host {
    std::function<std::FILE*(const char*)> create_file;
    std::function<void(std::string_view)> write_error;
    bool error_is_terminal = false;
  };

  // `port` says what COM1 is (a device, the built-in printer, nothing).
  Unattended(const Options& options, const std::string& port, Host host);

  // The edge's calls, in place of its terminal's.
  void waiting_for_key() { asked_ = true; }
  void present(const pc::TextConsole& console, pc::Micros now);
  void pump_keys(pc::KeyBuffer& keys);
  // The editor: nothing is run, as an editor closed at once; the file is
  // the result.
  bool start_child(const char* command);
  int finish_child() { return 0; }
  // The capture file by its name on the command line.
  std::FILE* create_file(const char* name);
  // The process ends with the program's `code`, `said` its last line (it
  // may be changed to name the file): the status to end with, the lines
  // said.
  int leaving(int code, std::string& said);

 private:
  void say_lines();

  Operator operator_;
  std::string output_;
  Host host_;
  ErrorReport report_;
  bool asked_ = false;
  bool was_capturing_ = false;
  std::vector<std::uint8_t> keys_;
  std::uint64_t presented_version_ = ~std::uint64_t{0};
  pc::Micros last_now_ = 0;
};

}  // namespace host
