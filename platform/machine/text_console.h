// The colour text screen and the console output of the PC: 80x25 cells of
// (CP850 character, attribute) in 4000 bytes of video memory, the active
// window, the cursor and the current colours, with the DOS rules for
// "\r", "\n", wrapping at the last column and scrolling the window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

class TextConsole {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr std::size_t kMemoryBytes = kColumns * kRows * 2;

  // As the PC leaves the screen to a program: blank cells in light grey on
  // black (attribute 0x07), the whole screen as the window, cursor at 1,1.
  TextConsole();

  // Video memory, row by row from the top left, character then attribute.
  std::uint8_t* memory() { return memory_.data(); }
  const std::uint8_t* memory() const { return memory_.data(); }
  std::uint8_t char_at(int column, int row) const;  // screen coordinates, from 1
  std::uint8_t attr_at(int column, int row) const;

  // Screen coordinates, from 1; a rectangle off the screen is ignored. The
  // cursor goes to 1,1 of the new window.
  void window(int left, int top, int right, int bottom);
  // Blanks the window in the current colours; cursor to 1,1.
  void clrscr();
  // Window coordinates, from 1; a position outside the window is ignored.
  void gotoxy(int x, int y) {
    if (x < 1 || y < 1 || x > width() || y > height()) return;
    x_ = x;
    y_ = y;
    touch();
  }
  int wherex() const { return x_; }
  int wherey() const { return y_; }
  void textcolor(int color);       // foreground 0-15 (and blink, 128)
  void textbackground(int color);  // only the low three bits count
  std::uint8_t attribute() const { return attribute_; }

  // cprintf/putch output: in the window, in the current colours.
  void put(std::uint8_t c);
  void write(std::string_view text);
  // Standard output on the console: at the cursor, ignoring the window and
  // the current colours; the cells keep their attributes.
  void write_stdout(std::string_view text);

  // Where the hardware cursor is, in screen coordinates from 1.
  int cursor_column() const { return left_ + x_ - 1; }
  int cursor_row() const { return top_ + y_ - 1; }
  int window_left() const { return left_; }
  int window_top() const { return top_; }
  int window_right() const { return right_; }
  int window_bottom() const { return bottom_; }

  // Bumped on every change of memory, cursor or window, so that a display can
  // tell cheaply that nothing changed. Writes through memory() must call
  // touch() (the screen copy does).
  std::uint64_t version() const { return version_; }
  void touch() { ++version_; }

  // A row that scrolled out of the top of a window, as it stood: the
  // window's columns of it and where they were (screen coordinates). The
  // latest kScrolledKept are kept, so that whoever reads the screen for a
  // transcript can say what went by faster than it looked.
  struct ScrolledRow {
    int left = 0, top = 0, right = 0;
    std::array<std::uint8_t, kColumns> text{};
  };
  static constexpr std::uint64_t kScrolledKept = 32;
  // How many rows have scrolled out so far.
  std::uint64_t scrolled() const { return scrolled_; }
  // The `n`th of them (from 0), for `n` from scrolled() - kScrolledKept.
  const ScrolledRow& scrolled_row(std::uint64_t n) const { return scrolled_rows_[n % kScrolledKept]; }

 private:
  static std::size_t offset(int column, int row);  // screen coordinates, from 1
  int width() const { return right_ - left_ + 1; }
  int height() const { return bottom_ - top_ + 1; }
  // Blanks a screen rectangle in `attribute`.
  void fill(int left, int top, int right, int bottom, std::uint8_t attribute);
  // Moves a screen rectangle up one row; its bottom row becomes blank.
  void scroll_up(int left, int top, int right, int bottom, std::uint8_t attribute);
  // One row down in the window, scrolling it at the bottom.
  void line_feed();

  std::array<std::uint8_t, kMemoryBytes> memory_{};
  int left_ = 1, top_ = 1, right_ = kColumns, bottom_ = kRows;
  int x_ = 1, y_ = 1;
  std::uint8_t attribute_ = 0x07;
  std::uint64_t version_ = 0;
  std::array<ScrolledRow, kScrolledKept> scrolled_rows_{};
  std::uint64_t scrolled_ = 0;
};

}  // namespace pc
