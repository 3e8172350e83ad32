// What goes from the PC's screen to the terminal, kept apart from the
// terminal itself so that it can be tested without one: a shadow of the
// cells the terminal shows, so that only changed cells are sent, and the
// pacing of bursts of output. The terminal is written to only when a cell
// or the cursor it shows changes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/text_console.h"
#include "platform/machine/time.h"

namespace display {

// `text` in lines of at most `width` characters, broken between words (a
// word longer than a line where the line ends): the note on a screen too
// small for the PC's shows whole on as little as there is.
inline std::vector<std::string> wrapped(const std::string& text, int width) {
  std::vector<std::string> lines;
  if (width <= 0) return lines;
  const auto w = static_cast<std::size_t>(width);
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > w) lines.push_back(std::exchange(line, {}));
    if (!line.empty()) line += ' ';
    line += word;
    while (line.size() > w) {
      lines.push_back(line.substr(0, w));
      line.erase(0, w);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Where cells are drawn. Rows and columns count from 0.
class CellSink {
 public:
  virtual ~CellSink() = default;
  virtual void put(int row, int column, std::uint8_t character, std::uint8_t attribute) = 0;
  virtual void place_cursor(int row, int column) = 0;
  // Makes what was put visible.
  virtual void flush() = 0;
};

// The cells the terminal shows.
class ScreenShadow {
 public:
  // The terminal lost its contents (cleared, resized, given to a child):
  // the next update sends every cell.
  void invalidate() { valid_ = false; }
  bool valid() const { return valid_; }
  // Sends the cells of `memory` (the PC's 4000 bytes) that differ from what
  // was sent before; gives how many were sent.
  int update(const std::uint8_t* memory, CellSink& sink);

 private:
  std::array<std::uint8_t, pc::TextConsole::kMemoryBytes> shown_{};
  bool valid_ = false;
};

// Draws the console on a sink. Output in progress (present with `complete`
// false) is drawn at most once every kBurstInterval; a present with
// `complete` true (the program waits) draws all at once. A present that finds
// the console as it was drawn costs a comparison of two numbers.
//
// The cursor of output in progress is on its way somewhere (a program that
// rewrites a line goes to its start and back): a draw of output in progress
// that changes no cell leaves the terminal's cursor where it is, and the
// next complete present places it if it still needs placing. So a program
// that rewrites the same text on every tick of a wait writes nothing.
class Display {
 public:
  // Twenty frames a second: a count running at the line's pace stays live
  // to the eye, and each frame costs this program and the terminal a write
  // or three (a capture at 9600 baud is otherwise mostly asleep).
  static constexpr pc::Micros kBurstInterval = 50'000;

  explicit Display(CellSink& sink) : sink_(sink) {}

  void present(const pc::TextConsole& console, bool complete, pc::Micros now);
  // Whether `console` is on the terminal as it is now, as far as a present
  // with `complete` shows it: that present would do nothing.
  bool current(const pc::TextConsole& console, bool complete) const {
    return drawn_ && &console == console_ && console.version() == drawn_version_ &&
           !(complete && cursor_due_);
  }
  // When a held-back present must be drawn; kNever if none is held.
  pc::Micros due() const;
  // Draws a held-back present once it is due.
  void catch_up(pc::Micros now);
  // The terminal lost its contents: draw everything again now.
  void redraw(pc::Micros now);
  // While hidden (the terminal too small, or handed to a child) nothing is
  // drawn; the console presented meanwhile is remembered and drawn in full
  // when shown again.
  void hide();
  void show(pc::Micros now);
  bool visible() const { return visible_; }
  // The console presented last, or null.
  const pc::TextConsole* console() const { return console_; }

 private:
  void draw(pc::Micros now, bool complete);

  CellSink& sink_;
  ScreenShadow shadow_;
  const pc::TextConsole* console_ = nullptr;
  std::uint64_t drawn_version_ = 0;
  bool drawn_ = false;       // drawn_version_ is on the terminal
  bool held_ = false;        // a present was held back
  bool visible_ = true;
  pc::Micros last_draw_ = 0;  // when the terminal was last written to
  bool ever_drawn_ = false;
  int cursor_row_ = -1, cursor_column_ = -1;  // where the terminal's cursor is
  bool cursor_due_ = false;  // the console's cursor is elsewhere: the next complete present places it
};

}  // namespace display
