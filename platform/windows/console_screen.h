// The console as the PC's screen: a screen buffer of the program's own, the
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
#include "platform/machine/console.h"
#include "platform/windows/cp850.h"

namespace windows {

class ConsoleScreen : public display::CellSink {
 public:
  explicit ConsoleScreen(const Cp850& cp850) : cp850_(cp850) {}
  ~ConsoleScreen() override;
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  // Takes the console: the program's buffer active, raw keys (Ctrl-C is a
  // key, no echo, no line editing, no mouse selection), window size events
  // on. Throws std::runtime_error when standard input or output is not a
  // console.
  void start();
  // Gives the console its own buffer and modes back, for a child program or
  // for good; resume() takes it again after a child.
  void suspend();
  void resume();
  bool active() const { return active_; }
  HANDLE input() const { return input_; }

  // Reads the window's size (after a size event, or a child).
  void update_size();
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  bool fits() const {
    return rows_ >= pc::TextConsole::kRows && columns_ >= pc::TextConsole::kColumns;
  }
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

  const Cp850& cp850_;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE original_ = INVALID_HANDLE_VALUE;  // the console's own buffer
  HANDLE buffer_ = INVALID_HANDLE_VALUE;    // the PC's screen
  DWORD input_mode_ = 0, output_mode_ = 0;
  CONSOLE_CURSOR_INFO cursor_{};
  bool started_ = false;
  bool active_ = false;
  int rows_ = 0, columns_ = 0;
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
