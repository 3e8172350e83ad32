#include "text_console.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kStartAttribute = 0x07;

}  // namespace

TextConsole::TextConsole() {
  fill(1, 1, kColumns, kRows, kStartAttribute);
}

std::size_t TextConsole::offset(int column, int row) {
  return (static_cast<std::size_t>(row - 1) * kColumns + static_cast<std::size_t>(column - 1)) * 2;
}

std::uint8_t TextConsole::char_at(int column, int row) const {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return 0;
  return memory_[offset(column, row)];
}

std::uint8_t TextConsole::attr_at(int column, int row) const {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return 0;
  return memory_[offset(column, row) + 1];
}

void TextConsole::fill(int left, int top, int right, int bottom, std::uint8_t attribute) {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      std::size_t at = offset(column, row);
      memory_[at] = kBlank;
      memory_[at + 1] = attribute;
    }
  }
}

void TextConsole::scroll_up(int left, int top, int right, int bottom, std::uint8_t attribute) {
  ScrolledRow& gone = scrolled_rows_[scrolled_++ % kScrolledKept];
  gone.left = left;
  gone.top = top;
  gone.right = right;
  for (int column = left; column <= right; ++column)
    gone.text[static_cast<std::size_t>(column - 1)] = memory_[offset(column, top)];
  const std::size_t bytes = static_cast<std::size_t>(right - left + 1) * 2;
  for (int row = top; row < bottom; ++row) {
    std::memmove(&memory_[offset(left, row)], &memory_[offset(left, row + 1)], bytes);
  }
  fill(left, bottom, right, bottom, attribute);
}

void TextConsole::window(int left, int top, int right, int bottom) {
  // The DOS console ignores a window that does not fit on the screen, and
  // puts the cursor at the top left of one it accepts.
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right || top > bottom) return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  x_ = 1;
  y_ = 1;
  touch();
}

void TextConsole::clrscr() {
  fill(left_, top_, right_, bottom_, attribute_);
  x_ = 1;
  y_ = 1;
  touch();
}

void TextConsole::textcolor(int color) {
  // The foreground and the blink bit; the background stays.
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (color & 0x8F));
}

void TextConsole::textbackground(int color) {
  // Three bits of background: 15 gives light grey (7). Blink stays.
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((color & 0x07) << 4));
}

void TextConsole::line_feed() {
  if (y_ < height()) {
    ++y_;
  } else {
    scroll_up(left_, top_, right_, bottom_, attribute_);
  }
}

void TextConsole::put(std::uint8_t c) {
  switch (c) {
    case '\a':  // the bell: nothing reaches the screen
      return;
    case '\r':
      x_ = 1;
      break;
    case '\n':  // one row down, same column
      line_feed();
      break;
    case '\b':  // back one column, erasing nothing
      if (x_ > 1) --x_;
      break;
    default: {
      std::size_t at = offset(cursor_column(), cursor_row());
      memory_[at] = c;
      memory_[at + 1] = attribute_;
      // Past the last column: column 1 of the next row, at once. The window
      // scrolls only when that row lies below it.
      if (++x_ > width()) {
        x_ = 1;
        line_feed();
      }
      break;
    }
  }
  touch();
}

void TextConsole::write(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    // Most characters land inside the row: a run of them is written
    // straight, with no wrap to look for. The cells are written through a
    // byte pointer, which may alias anything, so the run works on copies.
    const int room = width() - x_;
    const std::uint8_t attribute = attribute_;
    std::uint8_t* cell = &memory_[offset(left_ + x_ - 1, top_ + y_ - 1)];
    const int most = static_cast<int>(std::min<std::ptrdiff_t>(room, end - p));
    // A cell as one 16-bit store: the character, then its attribute (the PC
    // is little-endian, and so is every host this runs on).
    const auto high = static_cast<std::uint16_t>(attribute << 8);
    int n = 0;
    for (; n < most; ++n) {
      const auto c = static_cast<std::uint8_t>(p[n]);
      if (c < 0x20) break;
      const auto value = static_cast<std::uint16_t>(high | c);
      std::memcpy(cell + 2 * n, &value, 2);
    }
    p += n;
    x_ += n;
    // The last column or a control character: the general way.
    if (p != end) put(static_cast<std::uint8_t>(*p++));
  }
  touch();
}

void TextConsole::write_stdout(std::string_view text) {
  // The teletype output of the video BIOS: it knows the whole screen and no
  // window, writes the character alone and leaves each cell its attribute.
  int column = cursor_column();
  int row = cursor_row();
  auto next_row = [&] {
    if (row < kRows) {
      ++row;
    } else {
      // The new bottom row takes the attribute of the cell the cursor is on.
      scroll_up(1, 1, kColumns, kRows, memory_[offset(column, row) + 1]);
    }
  };
  for (char ch : text) {
    auto c = static_cast<std::uint8_t>(ch);
    switch (c) {
      case '\a':
        break;
      case '\r':
        column = 1;
        break;
      case '\n':
        // The C library's standard output is a text stream: a line end goes
        // to the device as carriage return and line feed.
        column = 1;
        next_row();
        break;
      case '\b':
        if (column > 1) --column;
        break;
      default:
        memory_[offset(column, row)] = c;
        if (++column > kColumns) {
          column = 1;
          next_row();
        }
        break;
    }
  }
  // The console's cursor is the hardware cursor seen from the window; one
  // that ended outside the window is held at the window's edge.
  x_ = std::clamp(column - left_ + 1, 1, width());
  y_ = std::clamp(row - top_ + 1, 1, height());
  touch();
}

}  // namespace pc
