// The operator of an unattended reading: reads the PC's text screen as a
// person at it would (the main menu, the question, the fields, the status
// report, the failure window, the time-out prompts, the capture's count)
// and answers, whenever the program waits for a key, with the keys that
// person would type for one reading. It tells what it read as lines of
// text, and in the end what became of the reading.
//
// Pure: it sees only the screens it is shown and the times it is told, and
// gives only keys and lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/cli/options.h"
#include "platform/machine/text_console.h"
#include "platform/machine/time.h"

namespace host {

class Operator {
 public:
  enum class Outcome {
    kNone,          // nothing decided yet
    kSaved,         // the reading ended with its end byte and the file was handed on
    kCutShort,      // given up at a time-out, or bytes were lost
    kRefused,       // NAK or another first byte
    kNotDetected,   // the detection failed twice
    kLineBusy,      // the line kept sending through every detection for --wait
    kFileUnusable,  // the file could not be made or written
  };
  static constexpr std::uint8_t kEsc = 27;

  // `wait`: how long a silence is waited out before the time-out prompt is
  // answered N, and how long a line that never goes quiet is given to, by
  // one detection after another.
  Operator(Reading reading, pc::Micros wait);
  // How long one detection waits for the line to go quiet before it fails
  // by itself (the program's drain: 56 ticks of the PC's timer, a little
  // over 3 s).
  static constexpr pc::Micros kDrainBound = 3'100'000;

  // The screen as the program shows it at `now` (every time it shows it):
  // the capture's count is followed, and with it the silence of the line.
  void look(const pc::TextConsole& screen, pc::Micros now);
  // The program waits for a key: the keys typed in answer, never none.
  std::string answer(const pc::TextConsole& screen, pc::Micros now);
  // A waiting window (a byte awaited, or one the line does not take) is
  // waited out for as long as a silence is: then a key brings its time-out
  // prompt at once, as a person would press one, and the prompt is answered.
  // When that key is due (kNever: none), and the key once it is (empty:
  // none yet).
  pc::Micros key_due() const;
  std::string key(pc::Micros now);
  // The program started the editor on its file: the reading was saved.
  void editor_started();
  // A row scrolled out of a window before it was looked at: the status
  // report's messages that did not fit in its window are said all the same.
  void scrolled_out(const pc::TextConsole::ScrolledRow& row);

  // The lines said since the last take, each one thing the screen said.
  std::vector<std::string> take_lines();
  // The capture as its count shows it: bytes received (the end byte
  // included) and since when; nullopt before its first byte.
  struct Progress {
    std::uint64_t bytes = 0;
    pc::Micros started = 0;
    pc::Micros last = 0;  // when the count last moved
  };
  std::optional<Progress> progress() const { return progress_; }
  bool capturing() const { return phase_ == Phase::kCapture && outcome_ == Outcome::kNone; }
  Outcome outcome() const { return outcome_; }
  // The process's exit status, given the program's own (3 for a capture cut
  // short, 0 for an ordinary end, 128 and a signal's number when one ended it).
  int exit_status(int program_status) const;

 private:
  enum class Phase { kStart, kAsked, kChosen, kTyped, kCapture, kDone };

  void say(std::string line) { lines_.push_back(std::move(line)); }
  void decide(Outcome outcome) {
    if (outcome_ == Outcome::kNone) outcome_ = outcome;
  }
  std::string prompt(const std::string& text, pc::Micros now);
  std::string status_report(const pc::TextConsole& screen);
  std::string notice(const pc::TextConsole& screen);

  Reading reading_;
  pc::Micros wait_;
  Phase phase_ = Phase::kStart;
  Outcome outcome_ = Outcome::kNone;
  int detection_failures_ = 0;
  std::optional<pc::Micros> busy_since_;  // the first detection that found the line still sending
  bool waiting_window_ = false;  // the last screen looked at shows one
  bool pressed_ = false;         // and a key was pressed in it
  pc::Micros last_activity_ = 0;  // the last key typed or byte counted
  std::optional<Progress> progress_;
  std::vector<std::string> lines_;
  std::vector<std::string> scrolled_messages_;  // out of the status report's window, not yet said
};

// The text of `length` cells of row `row` from `column` (screen
// coordinates, from 1), CP850 turned into UTF-8, trailing blanks cut.
std::string screen_text(const pc::TextConsole& screen, int column, int row, int length);

}  // namespace host
