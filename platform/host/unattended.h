// An unattended reading (--read): the screen of a PC with nobody at its
// keyboard. The operator of our own (operator.h) reads every screen the
// program shows and answers every wait for a key; what it read goes to
// standard error as lines, with the capture's progress; the editor is not
// started, the capture file may have another name, and the exit status
// says what became of the reading.
//
// It is a host::Screen, held by the edge as a terminal or console is: the
// cells come through the edge's display diff, and the keys it answers with
// are typed as soon as they are due (keys_due), which ends the edge's wait.
// As the stand-in for the person at it (host::StandIn) it also takes the
// edge's child, its capture file and its way out. The OS half only gives it
// how a file is made and standard error written.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/cli/options.h"
#include "platform/host/operator.h"
#include "platform/host/screen.h"
#include "platform/machine/text_console.h"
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
  // The line, as the program says it (prefix.h).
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

// Why no capture can be made at `path`, in one line, from the errno the OS
// half's check gave (files::refusal, windows::refusal): "PATH: REASON:
// refused". The check is made again when the file is made.
std::string file_refusal(const std::string& path, int error);

// What COM `port` (0-3) is, as the options make it: `default_device` for a
// port left to the default.
std::string port_text(const Options& options, int port, const std::string& default_device);

class Unattended final : public Screen, public StandIn {
 public:
  // What the OS half gives: how a capture file is made (the edge's own
  // rule), how standard error is written and whether it is a terminal; why
  // no capture can be made at a name (an errno, 0 where one can), and the
  // check that a file made still stands at its name (pc::Edge::check_file).
  struct Host {
    std::function<std::FILE*(const char*)> create_file;
    std::function<void(std::string_view)> write_error;
    bool error_is_terminal = false;
    std::function<int(const char*)> refusal;
    std::function<bool(const char*, std::string&, int&)> check_file;
  };

  // `port` says what COM1 is (a device, the built-in printer, nothing).
  Unattended(const Options& options, const std::string& port, Host host);

  // The screen: the cells the edge draws, kept as the PC's text memory;
  // never too small, nothing to take or give back, no keys read. What it
  // saw is looked at, and a wait for a key answered, when its keys are due.
  void put(int row, int column, std::uint8_t character, std::uint8_t attribute) override;
  void place_cursor(int, int) override {}
  void flush() override {}
  void start() override { active_ = true; }
  bool active() const override { return active_; }
  void update_size() override {}
  bool fits() const override { return true; }
  void show_too_small() override {}
  void clear() override {}
  void ring_bell() override {}
  bool read(pc::Micros, ScreenEvents&) override { return true; }
  bool has_keyboard() const override { return false; }
  pc::Micros keys_due() const override;
  void settle(pc::Micros now, ScreenEvents& events) override;
  void waiting_for_key() override { asked_ = true; }
  StandIn* stand_in() override { return this; }
  void scrolled_out(const pc::TextConsole& console, std::uint64_t seen) override;
  void suspend() override {}
  void resume(bool) override {}
  void leave(const std::uint8_t*, Leaving) override { active_ = false; }

  // The editor: nothing is run, as an editor closed at once; the file is
  // the result.
  bool start_child(const char* command) override;
  int finish_child() override { return 0; }
  // The capture file by its name on the command line.
  std::FILE* create_file(const char* name) override;
  // The check on the same name; a file found replaced is said at once.
  bool check_file(const char* name, std::string& kept, int& error) override;
  // The process ends with the program's `code`, `said` its last line (it
  // may be changed to name the file): the status to end with, the lines
  // said.
  int leaving(int code, std::string& said) override;

 private:
  // Shows the operator the cells drawn since it last looked, as at `now`.
  void look(pc::Micros now);
  void say_lines();

  Operator operator_;
  std::string output_;
  Host host_;
  ErrorReport report_;
  pc::TextConsole seen_;  // the cells drawn so far
  bool active_ = false;
  bool changed_ = false;  // cells were drawn since the last look
  bool asked_ = false;
  bool was_capturing_ = false;
  pc::Micros last_now_ = 0;  // the last look
};

}  // namespace host
