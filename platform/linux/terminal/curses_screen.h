// The terminal as the PC's screen, through ncursesw: cells drawn in their
// CP850 glyphs and PC colours, the cursor where the PC's is. This is the one
// file that sees curses. It draws only; keys are read from the terminal
// directly (see KeyDecoder), so curses' own key handling stays off.
#pragma once

#include <array>
#include <cstdint>

#include "platform/linux/terminal/colors.h"
#include "platform/host/cp850.h"
#include "platform/display/display.h"

namespace linux_host {

class CursesScreen : public display::CellSink {
 public:
  explicit CursesScreen(const host::Cp850& cp850) : cp850_(cp850) {}
  ~CursesScreen() override;
  CursesScreen(const CursesScreen&) = delete;
  CursesScreen& operator=(const CursesScreen&) = delete;

  // Takes the terminal (alternate screen, raw keys, no echo). Throws
  // std::runtime_error when the terminal type is unknown.
  void start();
  // Gives the terminal back in its normal mode, for a child program or for
  // good; resume() takes it again after a child.
  void suspend();
  void resume();
  // The terminal is gone: curses is left as it is, nothing more is written.
  void abandon() { active_ = false; }
  bool active() const { return active_; }

  // Reads the terminal's size after a resize.
  void update_size();
  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // The terminal holds the PC's 80x25 screen.
  bool fits() const;
  // Clears the terminal and says in one line that it is too small.
  void show_too_small();
  // Blanks the terminal, so that a full draw starts from nothing.
  void clear();

  ColorDepth depth() const { return depth_; }
  // Rings the terminal's bell, where it has one.
  void ring_bell();

  void put(int row, int column, std::uint8_t character, std::uint8_t attribute) override;
  void place_cursor(int row, int column) override;
  void flush() override;

 private:
  short pair_for(int foreground, int background);

  const host::Cp850& cp850_;
  void* screen_ = nullptr;  // curses' SCREEN
  bool active_ = false;
  bool started_ = false;
  ColorDepth depth_ = ColorDepth::kNone;
  int rows_ = 0, columns_ = 0;
  // Colour pairs, made when first needed: 16 foregrounds by 8 backgrounds.
  std::array<short, 16 * 8> pairs_{};
  short next_pair_ = 1;
};

}  // namespace linux_host
