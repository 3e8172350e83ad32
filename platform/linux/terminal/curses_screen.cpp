#include "platform/linux/terminal/curses_screen.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace linux_host {

CursesScreen::~CursesScreen() {
  if (active_) endwin();
  if (screen_ != nullptr) delscreen(static_cast<SCREEN*>(screen_));
}

void CursesScreen::start() {
  const char* term = getenv("TERM");
  const std::string term_name = term ? term : "";
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) throw std::runtime_error("unknown terminal type '" + term_name + "'");
  // A screen of windows needs a cursor that can be put anywhere: on a
  // terminal without (TERM=dumb, a printing terminal) curses draws nothing
  // and the program would sit behind a blank screen.
  const char* cup = tigetstr(const_cast<char*>("cup"));
  if (cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
    endwin();
    delscreen(screen);
    throw std::runtime_error("terminal type '" + term_name + "' cannot place the cursor");
  }
  screen_ = screen;
  set_term(screen);
  active_ = true;
  started_ = true;
  raw();     // every key comes as it is typed: Ctrl-C is a key, not a signal
  noecho();
  nonl();
  keypad(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  idlok(stdscr, FALSE);
  // Keys are read by the edge, not by curses: an update need not look for
  // typed-ahead input (two polls of the terminal on every refresh).
  typeahead(-1);
  if (has_colors()) {
    start_color();
    depth_ = COLORS >= 16 ? ColorDepth::kSixteen : ColorDepth::kEight;
  }
  curs_set(1);
  // Until the screen has once been given back, curses takes itself for a
  // low-level program's and flushes its output at every cursor movement:
  // a frame of the count would be three writes to the terminal. Given back
  // and taken again before anything is drawn, each refresh is one write.
  endwin();
  refresh();
  update_size();
}

void CursesScreen::suspend() {
  if (!active_) return;
  endwin();
  std::fflush(stdout);
  active_ = false;
}

void CursesScreen::resume() {
  if (active_ || !started_) return;
  // The first refresh after endwin puts the terminal back in the program's
  // mode; the child may have left anything on the screen, so all of it is
  // drawn again.
  refresh();
  active_ = true;
  update_size();
  clearok(curscr, TRUE);
}

void CursesScreen::update_size() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    if (is_term_resized(ws.ws_row, ws.ws_col)) resizeterm(ws.ws_row, ws.ws_col);
  }
  rows_ = LINES;
  columns_ = COLS;
}

bool CursesScreen::fits() const {
  return rows_ >= pc::TextConsole::kRows && columns_ >= pc::TextConsole::kColumns;
}

void CursesScreen::show_too_small() {
  std::string line = "leitmemf needs a terminal of at least " +
                     std::to_string(pc::TextConsole::kColumns) + "x" +
                     std::to_string(pc::TextConsole::kRows) + " (now " + std::to_string(columns_) +
                     "x" + std::to_string(rows_) + ")";
  attrset(A_NORMAL);
  erase();
  int row = 0;
  for (const std::string& part : display::wrapped(line, columns_)) {
    if (row >= rows_) break;
    mvaddstr(row++, 0, part.c_str());
  }
  clearok(curscr, TRUE);
  refresh();
}

void CursesScreen::clear() {
  attrset(A_NORMAL);
  erase();
  clearok(curscr, TRUE);
}

short CursesScreen::pair_for(int foreground, int background) {
  short& pair = pairs_[static_cast<std::size_t>(foreground * 8 + (background & 7))];
  if (pair == 0 && next_pair_ < COLOR_PAIRS) {
    if (init_pair(next_pair_, static_cast<short>(foreground), static_cast<short>(background)) == OK) {
      pair = next_pair_++;
    }
  }
  return pair;  // 0, the terminal's default colours, when none could be made
}

void CursesScreen::put(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  if (row >= rows_ || column >= columns_) return;
  const CellStyle style = cell_style(attribute, depth_);
  attr_t attrs = A_NORMAL;
  if (style.bold) attrs |= A_BOLD;
  if (style.blink) attrs |= A_BLINK;
  if (style.reverse) attrs |= A_REVERSE;
  const short pair = depth_ == ColorDepth::kNone ? 0 : pair_for(style.foreground, style.background);
  wchar_t text[2] = {cp850_.glyph(character), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  // The bottom right cell makes curses report an error, as the cursor cannot
  // move past it; the cell is drawn all the same.
  mvadd_wch(row, column, &cell);
}

void CursesScreen::place_cursor(int row, int column) {
  if (row < rows_ && column < columns_) move(row, column);
}

void CursesScreen::flush() { refresh(); }

void CursesScreen::ring_bell() {
  // The audible bell only: curses would flash the screen of a terminal
  // without one, and a flash looks like a fault of the drawing.
  char* bel = tigetstr("bel");
  if (bel == nullptr || bel == reinterpret_cast<char*>(-1)) return;
  ::beep();
}

}  // namespace linux_host
