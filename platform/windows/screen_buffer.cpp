#include "platform/windows/screen_buffer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/windows/last_words.h"

namespace windows {
namespace {

constexpr SHORT kRows = pc::TextConsole::kRows;
constexpr SHORT kColumns = pc::TextConsole::kColumns;

// The console's input or output: the standard handle where it is the
// console, else the console itself by its name (standard input or output
// is a pipe, a file or mintty's pipe, and the process may still have a
// console). Sets `opened` where the handle is one of its own to close;
// INVALID_HANDLE_VALUE where the process has no console.
HANDLE console_handle(DWORD standard, const wchar_t* name, DWORD& mode, bool& opened) {
  opened = false;
  HANDLE handle = GetStdHandle(standard);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) return handle;
  handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  if (!GetConsoleMode(handle, &mode)) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  opened = true;
  return handle;
}

}  // namespace

ScreenBuffer::~ScreenBuffer() {
  suspend();
  if (buffer_ != INVALID_HANDLE_VALUE) CloseHandle(buffer_);
  if (own_input_) CloseHandle(input_);
  if (own_original_) CloseHandle(original_);
}

void ScreenBuffer::start() {
  input_ = console_handle(STD_INPUT_HANDLE, L"CONIN$", input_mode_, own_input_);
  original_ = console_handle(STD_OUTPUT_HANDLE, L"CONOUT$", output_mode_, own_original_);
  if (input_ == INVALID_HANDLE_VALUE || original_ == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("a Windows console is needed: start it in a console window (cmd, PowerShell)");
  }
  GetConsoleCursorInfo(original_, &cursor_);
  buffer_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot make a console screen buffer");
  // The PC's 80x25 where the console lets the window be set (a console
  // window; a terminal under wine keeps its own size). The window must fit
  // the buffer at every step: shrink the window first, then the buffer.
  // A console that cannot show 80x25 keeps the size it can show, so that
  // the line saying so is in view (wine's terminal console takes any size
  // and scrolls what does not fit).
  const COORD largest = GetLargestConsoleWindowSize(buffer_);
  const SHORT columns = largest.X > 0 ? std::min(kColumns, largest.X) : kColumns;
  const SHORT rows = largest.Y > 0 ? std::min(kRows, largest.Y) : kRows;
  const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  SetConsoleWindowInfo(buffer_, TRUE, &window);
  SetConsoleScreenBufferSize(buffer_, COORD{columns, rows});
  SetConsoleWindowInfo(buffer_, TRUE, &window);
  started_ = true;
  take();
}

void ScreenBuffer::take() {
  SetConsoleActiveScreenBuffer(buffer_);
  SetConsoleMode(input_, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  CONSOLE_CURSOR_INFO visible{25, TRUE};
  SetConsoleCursorInfo(buffer_, &visible);
  active_ = true;
  screen_shown(true);
  cursor_shown_ = {-1, -1};
  update_size();
}

void ScreenBuffer::suspend() {
  if (!active_) return;
  SetConsoleActiveScreenBuffer(original_);
  SetConsoleMode(input_, input_mode_);
  SetConsoleMode(original_, output_mode_);
  SetConsoleCursorInfo(original_, &cursor_);
  active_ = false;
  screen_shown(false);
}

void ScreenBuffer::resume() {
  if (active_ || !started_) return;
  take();
  dirty_.fill(true);
}

WindowSize window_size(const CONSOLE_SCREEN_BUFFER_INFO& info, COORD largest) {
  WindowSize size{info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
  if (largest.X > 0 && largest.Y > 0) {
    size.columns = std::min<int>(size.columns, largest.X);
    size.rows = std::min<int>(size.rows, largest.Y);
  }
  return size;
}

void ScreenBuffer::update_size() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(buffer_, &info)) size_ = window_size(info, GetLargestConsoleWindowSize(buffer_));
}

bool ScreenBuffer::size_changed(pc::Micros now) {
  if (!active_ || !size_looks_.due(now)) return false;
  const WindowSize before = size_;
  update_size();
  return size_ != before;
}

void ScreenBuffer::show_too_small() {
  const int columns = size_.columns;
  std::string line = "leitmemf needs a console window of at least " + std::to_string(kColumns) + "x" +
                     std::to_string(kRows) + " (now " + std::to_string(columns) + "x" +
                     std::to_string(size_.rows) + ")";
  for (auto& cell : cells_) cell = CHAR_INFO{{L' '}, 0x07};
  const std::vector<std::string> lines = display::wrapped(line, std::min<int>(columns, kColumns));
  int row = 0;
  for (; row < static_cast<int>(lines.size()) && row < std::min<int>(size_.rows, kRows); ++row) {
    const std::string& part = lines[static_cast<std::size_t>(row)];
    for (std::size_t i = 0; i < part.size(); ++i)
      cells_[static_cast<std::size_t>(row * kColumns) + i].Char.UnicodeChar = static_cast<wchar_t>(part[i]);
  }
  dirty_.fill(true);
  // The cursor placed again even where it was: placing it scrolls a
  // window that has scrolled away from the line back to it.
  cursor_shown_ = {-1, -1};
  place_cursor(std::max(row - 1, 0), row > 0 ? static_cast<int>(lines[static_cast<std::size_t>(row - 1)].size()) : 0);
  flush();
}

void ScreenBuffer::put(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  CHAR_INFO& cell = cells_[static_cast<std::size_t>(row * kColumns + column)];
  cell.Char.UnicodeChar = cp850_.glyph(character);
  cell.Attributes = console_attribute(attribute);
  dirty_[static_cast<std::size_t>(row)] = true;
}

void ScreenBuffer::place_cursor(int row, int column) {
  cursor_at_ = COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)};
}

void ScreenBuffer::flush() {
  if (!active_) return;
  // Each run of changed rows in one call.
  for (SHORT row = 0; row < kRows;) {
    if (!dirty_[static_cast<std::size_t>(row)]) {
      ++row;
      continue;
    }
    SHORT end = row;
    while (end < kRows && dirty_[static_cast<std::size_t>(end)]) dirty_[static_cast<std::size_t>(end++)] = false;
    SMALL_RECT region{0, row, kColumns - 1, static_cast<SHORT>(end - 1)};
    WriteConsoleOutputW(buffer_, cells_.data(), COORD{kColumns, kRows}, COORD{0, row}, &region);
    row = end;
  }
  if (cursor_at_.X >= 0 && (cursor_at_.X != cursor_shown_.X || cursor_at_.Y != cursor_shown_.Y)) {
    SetConsoleCursorPosition(buffer_, cursor_at_);
    cursor_shown_ = cursor_at_;
  }
}

void ScreenBuffer::ring_bell() {
  if (!active_) return;
  DWORD written = 0;
  WriteConsoleW(buffer_, L"\a", 1, &written, nullptr);
  // Writing moved nothing on the screen, but the cursor is placed again all
  // the same on the next flush.
  cursor_shown_ = {-1, -1};
}

void ScreenBuffer::leave_with(const std::uint8_t* memory) {
  const bool had_console = started_;
  suspend();
  if (!had_console || memory == nullptr) return;
  // Room below what the console's buffer shows, made the way any output
  // makes it (scrolling where the buffer is full), then the screen in it.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(original_, &info)) return;
  const SHORT width = std::min<SHORT>(kColumns, info.dwSize.X);
  std::wstring room;
  if (info.dwCursorPosition.X != 0) room += L"\r\n";
  room.append(kRows, L'\n');
  DWORD written = 0;
  WriteConsoleW(original_, room.data(), static_cast<DWORD>(room.size()), &written, nullptr);
  if (!GetConsoleScreenBufferInfo(original_, &info)) return;
  const SHORT top = static_cast<SHORT>(std::max(0, info.dwCursorPosition.Y - kRows));
  std::array<CHAR_INFO, pc::TextConsole::kRows * pc::TextConsole::kColumns> cells{};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i].Char.UnicodeChar = cp850_.glyph(memory[2 * i]);
    cells[i].Attributes = console_attribute(memory[2 * i + 1]);
  }
  SMALL_RECT region{0, top, static_cast<SHORT>(width - 1), static_cast<SHORT>(top + kRows - 1)};
  WriteConsoleOutputW(original_, cells.data(), COORD{kColumns, kRows}, COORD{0, 0}, &region);
  SetConsoleTextAttribute(original_, info.wAttributes);
}

}  // namespace windows
