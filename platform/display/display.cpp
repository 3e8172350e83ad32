#include "platform/display/display.h"

#include <algorithm>
#include <cstring>

namespace display {

int ScreenShadow::update(const std::uint8_t* memory, CellSink& sink) {
  constexpr std::size_t kRowBytes = pc::TextConsole::kColumns * 2;
  int sent = 0;
  for (std::size_t row = 0; row < shown_.size(); row += kRowBytes) {
    // Most draws change a cell or two (a count): a row as it was is passed
    // over in one comparison.
    if (valid_ && std::memcmp(&shown_[row], memory + row, kRowBytes) == 0) continue;
    for (std::size_t i = row; i < row + kRowBytes; i += 2) {
      if (valid_ && shown_[i] == memory[i] && shown_[i + 1] == memory[i + 1]) continue;
      shown_[i] = memory[i];
      shown_[i + 1] = memory[i + 1];
      const int cell = static_cast<int>(i / 2);
      sink.put(cell / pc::TextConsole::kColumns, cell % pc::TextConsole::kColumns, memory[i],
               memory[i + 1]);
      ++sent;
    }
  }
  valid_ = true;
  return sent;
}

void Display::present(const pc::TextConsole& console, bool complete, pc::Micros now) {
  if (&console != console_) {
    console_ = &console;
    drawn_ = false;
  }
  if (current(console, complete)) {
    held_ = false;
    return;
  }
  if (!visible_) return;
  if (complete || !ever_drawn_ || now >= last_draw_ + kBurstInterval) {
    draw(now, complete);
  } else {
    held_ = true;
  }
}

pc::Micros Display::due() const {
  if (!held_ || !visible_) return pc::kNever;
  return last_draw_ + kBurstInterval;
}

void Display::catch_up(pc::Micros now) {
  if (held_ && visible_ && now >= due()) draw(now, false);
}

void Display::redraw(pc::Micros now) {
  shadow_.invalidate();
  cursor_row_ = cursor_column_ = -1;
  if (visible_ && console_ != nullptr) draw(now, true);
}

void Display::hide() { visible_ = false; }

void Display::show(pc::Micros now) {
  visible_ = true;
  redraw(now);
}

void Display::draw(pc::Micros now, bool complete) {
  held_ = false;
  if (console_ == nullptr) return;
  // The cells are looked at only when the console changed since the last
  // look: a present that comes only to place the cursor costs no comparison.
  const bool cells_known = drawn_ && shadow_.valid() && console_->version() == drawn_version_;
  const int changed = cells_known ? 0 : shadow_.update(console_->memory(), sink_);
  const int row = std::clamp(console_->cursor_row(), 1, pc::TextConsole::kRows) - 1;
  const int column = std::clamp(console_->cursor_column(), 1, pc::TextConsole::kColumns) - 1;
  const bool cursor_moved = row != cursor_row_ || column != cursor_column_;
  // Putting cells moves the terminal's cursor: it goes back after any put.
  if (changed > 0 || (complete && cursor_moved)) {
    sink_.place_cursor(row, column);
    cursor_row_ = row;
    cursor_column_ = column;
    sink_.flush();
    last_draw_ = now;
    cursor_due_ = false;
  } else {
    cursor_due_ = cursor_moved;
  }
  drawn_version_ = console_->version();
  drawn_ = true;
  ever_drawn_ = true;
}

}  // namespace display
