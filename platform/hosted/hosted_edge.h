// The hosted PC's edge: the real clock, the user's terminal as screen and
// keyboard (drawn with ncursesw, keys read and decoded from the raw bytes),
// the real shell for child programs, and an exit that gives the terminal
// back with the last screen left in view.
//
// Waiting sleeps in poll(2) on the terminal, the serial lines, a signal
// pipe and a child program's process descriptor, never spins; a brief wait
// (a millisecond's delay) polls only what cannot wait for its end, so that a
// program polling in such delays wakes once a delay and no more. Signals that end the program (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT and the others of signals.h) and resizes are flags acted on
// in the main flow: every machine call passes through this edge, and each of
// its methods looks at them.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hosted/terminal/cp850.h"
#include "platform/hosted/terminal/curses_screen.h"
#include "platform/display/display.h"
#include "platform/display/key_looks.h"
#include "platform/hosted/shell/child.h"
#include "platform/hosted/shell/edit_command.h"
#include "platform/hosted/terminal/key_decoder.h"
#include "platform/hosted/poll_set.h"
#include "platform/hosted/serial/polled_line.h"
#include "platform/hosted/signals.h"
#include "platform/machine/edge.h"
#include "platform/machine/keyboard.h"

namespace hosted {

class HostedEdge : public pc::Edge {
 public:
  // The clock starts here; the terminal is not touched until start().
  HostedEdge();
  ~HostedEdge() override;
  HostedEdge(const HostedEdge&) = delete;
  HostedEdge& operator=(const HostedEdge&) = delete;

  // Takes the terminal. Throws std::runtime_error when it cannot.
  void start();
  // A line whose device this edge's waits watch, from now on. The line is
  // the machine's (attached to it); the machine is made after this edge and
  // goes before it, and only the machine's calls bring this edge to wait.
  void watch(PolledLine& line) { lines_.push_back(&line); }

  pc::Micros now() override;
  void charge(pc::Micros us) override;
  void wait(pc::Micros deadline) override;
  void pump_keys(pc::KeyBuffer& keys) override;
  void present(const pc::TextConsole& console, bool complete) override;
  // The child runs through /bin/sh in a process group of its own, the
  // terminal's foreground. Until it is finished, a signal asking this
  // program to end is passed on to the child's group (a hang-up as it came,
  // any other as SIGTERM) and acted on once it is gone.
  bool start_child(const char* command) override;
  bool child_done() override;
  // -1 when nothing could be started: no shell, or a command it could not
  // find or run (its status 127 or 126); else the shell's status.
  int finish_child() override;
  [[noreturn]] void terminate(int code) override;
  std::FILE* create_file(const char* name) override;
  void say_at_exit(std::string line) override { said_at_exit_ = std::move(line); }

  // Gives the terminal back without a word, for a failure on the way out.
  void restore_terminal();

 private:
  enum class Leaving { kNormally, kTerminalMayBeGone, kTerminalGone };

  void check_signals();
  void after_signal();
  void handle_resize();
  // Reads what the terminal has sent, without blocking; `reported`: a poll
  // has just found it readable.
  void read_terminal(bool reported);
  // Whether a look found the terminal silent less than `span` before `t`.
  void settle_keys();
  // Keys decoded, on their way to the keyboard buffer, dropped where it is
  // full or while the terminal is too small to show the screen (the keys
  // would act on windows nobody sees); a beep tells the typist, once for a
  // run of them.
  void type_keys(std::span<const std::uint8_t> codes);
  void beep_if_dropped();
  [[noreturn]] void leave(int code, Leaving how);

  timespec start_{};
  Cp850 cp850_;
  KeyDecoder decoder_;
  CursesScreen screen_;
  display::Display display_;
  SignalWatch signals_;
  EditCommand edit_;
  // Keystrokes decoded, not yet handed over: no more than the PC's keyboard
  // buffer holds, so that a paste costs no memory and no time.
  pc::KeyBuffer typed_;
  std::vector<std::uint8_t> decoded_;  // the codes of one read
  bool dropped_ = false;
  std::string said_at_exit_;
  PollSet poll_;
  std::vector<PolledLine*> lines_;  // watched in every wait; not owned
  // The child program from start_child to finish_child, and the signal
  // passed on to it (0: none yet).
  std::unique_ptr<Child> child_;
  int forwarded_ = 0;
  bool had_screen_ = false;  // the terminal was ours when the child started
  bool started_ = false;
  bool reading_terminal_ = false;
  bool too_small_ = false;  // the note that the terminal is too small covers it
  // The last look that found the terminal silent (a wait's poll, or the end
  // of read_terminal).
  display::KeyLooks looks_;
};

}  // namespace hosted
