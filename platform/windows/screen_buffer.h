// The program's own console screen buffer, where the PC's screen is drawn: the
// size of the PC's screen where the console can be set to it, drawn with
// WriteConsoleOutputW a row span at a time (only the rows that changed),
// cells in their CP850 glyphs and with the PC's attribute byte (a console's
// attribute bits are the PC's: foreground, intensity, background). The
// console's own buffer, its modes and its cursor are kept and given back.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

#include "platform/display/display.h"
#include "platform/display/key_looks.h"
#include "platform/machine/text_console.h"
#include "platform/host/cp850.h"

namespace windows {

// What a console window shows, in cells.
struct WindowSize {
  int columns = 0, rows = 0;
  bool operator==(const WindowSize&) const = default;
  bool fits() const { return rows >= pc::TextConsole::kRows && columns >= pc::TextConsole::kColumns; }
};

// The window's size from the buffer's info: its window (srWindow), which
// can be smaller than the buffer (a conhost window made smaller over the
// same buffer), and no larger than the largest window the console can show
// (`largest`; 0 where unknown): under wine that is the terminal's size,
// whatever the window was set to.
WindowSize window_size(const CONSOLE_SCREEN_BUFFER_INFO& info, COORD largest);

// When a wait looks at the window's size: conhost tells of a new buffer
// size, but not of the window alone made smaller or larger over the same
// buffer, so every wait looks, and at most once in kEvery.
class SizeLooks {
 public:
  static constexpr pc::Micros kEvery = 250'000;
  bool due(pc::Micros now) {
    if (looks_.looked_within(now, kEvery)) return false;
    looks_.looked(now);
    return true;
  }

 private:
  display::KeyLooks looks_;
};

class ScreenBuffer : public display::CellSink {
 public:
  explicit ScreenBuffer(const host::Cp850& cp850) : cp850_(cp850) {}
  ~ScreenBuffer() override;
  ScreenBuffer(const ScreenBuffer&) = delete;
  ScreenBuffer& operator=(const ScreenBuffer&) = delete;

  // Takes the console: the program's buffer active, raw keys (Ctrl-C is a
  // key, no echo, no line editing, no mouse selection), window size events
  // on. Standard input or output that is not the console (a pipe, a file)
  // leaves the console to be opened by its name; throws std::runtime_error
  // when the process has no console at all.
  void start();
  // Gives the console its own buffer and modes back, for a child program or
  // for good; resume() takes it again after a child.
  void suspend();
  void resume();
  bool active() const { return active_; }
  HANDLE input() const { return input_; }

  // Reads the window's size (after a size event, or a child).
  void update_size();
  // Reads it again where SizeLooks says a look is due at `now`: whether it
  // is not what it was.
  bool size_changed(pc::Micros now);
  int rows() const { return size_.rows; }
  int columns() const { return size_.columns; }
  bool fits() const { return size_.fits(); }
  // Blanks the buffer and says in one line that the window is too small.
  void show_too_small();

  void put(int row, int column, std::uint8_t character, std::uint8_t attribute) override;
  void place_cursor(int row, int column) override;
  void flush() override;
  // The console's beep, for keys that found the keyboard buffer full.
  void ring_bell();

  // Gives the console back for good and leaves `memory` (the PC's screen)
  // in view on its own buffer, below what was there, as a DOS program
  // leaves its last screen.
  void leave_with(const std::uint8_t* memory);

 private:
  void take();

  const host::Cp850& cp850_;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE original_ = INVALID_HANDLE_VALUE;  // the console's own buffer
  HANDLE buffer_ = INVALID_HANDLE_VALUE;    // the PC's screen
  bool own_input_ = false, own_original_ = false;  // opened by name, closed here
  DWORD input_mode_ = 0, output_mode_ = 0;
  CONSOLE_CURSOR_INFO cursor_{};
  bool started_ = false;
  bool active_ = false;
  WindowSize size_;
  SizeLooks size_looks_;
  std::array<CHAR_INFO, pc::TextConsole::kRows * pc::TextConsole::kColumns> cells_{};
  std::array<bool, pc::TextConsole::kRows> dirty_{};
  COORD cursor_at_{-1, -1};
  COORD cursor_shown_{-1, -1};
};

// A PC attribute as a console attribute. Bit 7 is blink on the PC and a
// bright background on the console; a console cannot blink, so the cell
// shows steady in its colours.
inline WORD console_attribute(std::uint8_t pc_attribute) { return pc_attribute & 0x7F; }

}  // namespace windows
