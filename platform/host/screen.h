// The terminal or console as the host core's edge (edge.h) holds it: where
// the PC's cells are drawn, its size, the keys typed at it, and taking it and
// giving it back. The Linux terminal (curses, keys decoded from its bytes)
// and the Windows console are each one; so may be a console with no
// terminal at all, which reads the cells put on it and types keys of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "platform/display/display.h"
#include "platform/host/wait_set.h"
#include "platform/machine/text_console.h"
#include "platform/machine/time.h"

namespace host {

// How the program leaves its screen.
enum class Leaving {
  kNormally,    // the last screen is left in view
  kMayBeGone,   // a hang-up: nothing may block on it
  kGone,        // it hung up: nothing more is written to it
};

// What a screen tells its edge as it reads what was typed, in the order it
// came.
class ScreenEvents {
 public:
  virtual ~ScreenEvents() = default;
  // Keys, as DOS key codes (an extended key is 0 and its scan code).
  virtual void typed(std::span<const std::uint8_t> codes) = 0;
  // Its size changed (a console tells that among its input).
  virtual void resized() = 0;
};

// What a screen with nobody at it does in that person's place beyond the
// screen and the keys (an unattended reading): the editor they would read
// the file in, the file's name, and what the process ends with.
class StandIn {
 public:
  virtual ~StandIn() = default;
  // In place of the child program: false when it "could not be started";
  // then the status finish_child gives.
  virtual bool start_child(const char* command) = 0;
  virtual int finish_child() = 0;
  // The capture file named `name` by the program, and the check that it
  // still is the file made (pc::Edge::check_file).
  virtual std::FILE* create_file(const char* name) = 0;
  virtual bool check_file(const char* name, std::string& kept, int& error) = 0;
  // The process ends with the program's `code`, `said` its last line (it
  // may be changed or taken): the status to end with.
  virtual int leaving(int code, std::string& said) = 0;
};

class Screen : public display::CellSink {
 public:
  // Takes it: the PC's screen shown, keys raw. Throws std::runtime_error
  // when it cannot.
  virtual void start() = 0;
  // Whether it is taken now (not before start, for a child, or after leave).
  virtual bool active() const = 0;

  // Reads its size afresh; whether the PC's 80x25 fits.
  virtual void update_size() = 0;
  virtual bool fits() const = 0;
  // Blanks it and says in one line that it is too small.
  virtual void show_too_small() = 0;
  // Blanks it, so that a full draw starts from nothing.
  virtual void clear() = 0;
  virtual void ring_bell() = 0;

  // Reads what has been typed, never waiting, and tells `events`. False:
  // it has hung up (there will never be more).
  virtual bool read(pc::Micros now, ScreenEvents& events) = 0;
  // What the edge's waits watch for keys typed at it (the terminal's
  // descriptor, the console's input handle); none for a screen whose keys
  // come only as they fall due (keys_due).
  virtual std::optional<Source> input_source() const { return std::nullopt; }
  // Whether keys are typed at it (a terminal, a console): false for a screen
  // whose keys all come by themselves (keys_due), which an ask for keys need
  // not look at.
  virtual bool has_keyboard() const { return true; }
  // When keys typed only in part settle by themselves (an ESC alone after a
  // while is the Escape key), or keys of its own become due; kNever: none.
  virtual pc::Micros keys_due() const { return pc::kNever; }
  // Settles what is due by `now`.
  virtual void settle(pc::Micros, ScreenEvents&) {}
  // The program may be waiting for a key (its screen is presented next): a
  // screen that types keys of its own may answer.
  virtual void waiting_for_key() {}
  // Who stands in for the person at it, where nobody is; else null.
  virtual StandIn* stand_in() { return nullptr; }
  // Rows scrolled out of windows of `console` since it had seen `seen` of
  // them (pc::TextConsole::scrolled): a screen that keeps a transcript
  // takes them before the cells.
  virtual void scrolled_out(const pc::TextConsole&, std::uint64_t) {}

  // Hands it over to a child program in its normal mode, and takes it back
  // after (`child_killed`: a signal ended the child, which left its modes
  // on).
  virtual void suspend() = 0;
  virtual void resume(bool child_killed) = 0;
  // Gives it back for good, `memory` (the PC's 4000 bytes, or null when
  // nothing was shown) left in view when leaving normally.
  virtual void leave(const std::uint8_t* memory, Leaving how) = 0;
};

}  // namespace host
