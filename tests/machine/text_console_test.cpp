#include "platform/machine/text_console.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using pc::TextConsole;

// `length` characters of screen row `row` from `column`.
std::string text(const TextConsole& con, int column, int row, int length) {
  std::string s;
  for (int c = column; c < column + length; ++c) s.push_back(static_cast<char>(con.char_at(c, row)));
  return s;
}

std::string trimmed_row(const TextConsole& con, int column, int row, int length) {
  std::string s = text(con, column, row, length);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

struct Rect {
  int left, top, right, bottom;
};

Rect window_of(const TextConsole& con) {
  return {con.window_left(), con.window_top(), con.window_right(), con.window_bottom()};
}

TEST(TextConsole, StartsBlankLightGreyOnBlackWithWholeScreenWindow) {
  TextConsole con;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(con.char_at(column, row), ' ');
      ASSERT_EQ(con.attr_at(column, row), 0x07);
    }
  }
  Rect w = window_of(con);
  EXPECT_EQ(std::tie(w.left, w.top, w.right, w.bottom), std::make_tuple(1, 1, 80, 25));
  EXPECT_EQ(con.wherex(), 1);
  EXPECT_EQ(con.wherey(), 1);
  EXPECT_EQ(con.attribute(), 0x07);
}

TEST(TextConsole, WindowOffTheScreenOrInsideOutIsIgnored) {
  const std::vector<Rect> rejected = {
      {0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},  // off the screen
      {20, 5, 19, 10}, {10, 8, 20, 7},                                 // left > right, top > bottom
      {25, 11, 55, 26},  // a frame on row 25 made one row taller
  };
  for (const Rect& r : rejected) {
    TextConsole con;
    con.window(10, 5, 70, 15);
    con.gotoxy(4, 3);
    auto before = con.version();
    con.window(r.left, r.top, r.right, r.bottom);
    Rect w = window_of(con);
    EXPECT_EQ(std::tie(w.left, w.top, w.right, w.bottom), std::make_tuple(10, 5, 70, 15))
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(con.wherex(), 4);
    EXPECT_EQ(con.wherey(), 3);
    EXPECT_EQ(con.version(), before);
  }
}

TEST(TextConsole, AcceptedWindowHomesTheCursorAndSingleCellWindowWorks) {
  TextConsole con;
  con.gotoxy(30, 10);
  con.window(80, 25, 80, 25);
  EXPECT_EQ(con.cursor_column(), 80);
  EXPECT_EQ(con.cursor_row(), 25);
  con.gotoxy(2, 1);
  EXPECT_EQ(con.cursor_column(), 80);
  con.window(1, 1, 80, 25);
  EXPECT_EQ(con.wherex(), 1);
  EXPECT_EQ(con.wherey(), 1);
}

TEST(TextConsole, GotoxyOutsideTheWindowIsIgnored) {
  TextConsole con;
  con.window(11, 6, 69, 14);  // 59 columns, 9 rows
  con.gotoxy(5, 4);
  const std::vector<std::pair<int, int>> rejected = {{0, 1}, {1, 0}, {60, 1}, {1, 10}, {-1, -1}, {80, 25}};
  for (auto [x, y] : rejected) {
    con.gotoxy(x, y);
    EXPECT_EQ(con.wherex(), 5) << x << "," << y;
    EXPECT_EQ(con.wherey(), 4) << x << "," << y;
  }
  con.gotoxy(59, 9);
  EXPECT_EQ(con.cursor_column(), 69);
  EXPECT_EQ(con.cursor_row(), 14);
}

TEST(TextConsole, ColoursKeepTheirOwnBits) {
  TextConsole con;
  con.textcolor(15);
  con.textbackground(1);
  EXPECT_EQ(con.attribute(), 0x1F);
  con.textcolor(0);
  con.textbackground(15);  // only three bits: light grey
  EXPECT_EQ(con.attribute(), 0x70);
  con.textcolor(0x80 | 14);  // blink
  EXPECT_EQ(con.attribute(), 0xFE);
  con.textbackground(0x0C);  // 4: red; blink belongs to the foreground call
  EXPECT_EQ(con.attribute(), 0xCE);
  con.textcolor(0x1F);  // bits 4-6 are not the foreground's
  EXPECT_EQ(con.attribute(), 0x4F);
}

TEST(TextConsole, PutWritesInCurrentColoursAndWrapsAtTheWindowEdge) {
  TextConsole con;
  con.window(11, 6, 20, 8);  // 10 columns
  con.textcolor(15);
  con.textbackground(1);
  con.write("0123456789AB");
  EXPECT_EQ(text(con, 11, 6, 10), "0123456789");
  EXPECT_EQ(text(con, 11, 7, 2), "AB");
  EXPECT_EQ(con.char_at(21, 6), ' ');  // nothing beyond the window
  EXPECT_EQ(con.attr_at(20, 6), 0x1F);
  EXPECT_EQ(con.attr_at(21, 6), 0x07);
  EXPECT_EQ(con.wherex(), 3);
  EXPECT_EQ(con.wherey(), 2);
}

TEST(TextConsole, CarriageReturnLineFeedBackspaceAndBell) {
  TextConsole con;
  con.window(5, 3, 30, 10);
  con.write("ab\ncd");  // the line feed keeps the column
  EXPECT_EQ(text(con, 5, 3, 2), "ab");
  EXPECT_EQ(text(con, 7, 4, 2), "cd");
  con.write("\r\nxy\b\bZ");  // back without erasing, then overwrite
  EXPECT_EQ(text(con, 5, 5, 2), "Zy");
  EXPECT_EQ(con.wherex(), 2);
  con.write("\r\b\b\a");  // nothing before column 1; the bell shows nothing
  EXPECT_EQ(con.wherex(), 1);
  EXPECT_EQ(con.wherey(), 3);
  EXPECT_EQ(text(con, 5, 5, 3), "Zy ");
}

TEST(TextConsole, LineFeedOnTheLastRowScrollsTheWindowOnly) {
  TextConsole con;
  con.textbackground(2);
  con.write(std::string(80 * 25 - 1, '#'));  // the whole screen but its last cell, green
  con.window(11, 6, 20, 8);
  con.textcolor(15);
  con.textbackground(1);
  con.write("one\r\ntwo\r\nthree\n");
  EXPECT_EQ(text(con, 11, 6, 10), "two#######");
  EXPECT_EQ(text(con, 11, 7, 10), "three#####");
  EXPECT_EQ(text(con, 11, 8, 10), std::string(10, ' '));
  for (int column = 11; column <= 20; ++column) EXPECT_EQ(con.attr_at(column, 8), 0x1F);
  EXPECT_EQ(con.attr_at(11, 6), 0x1F);  // moved up with the characters
  EXPECT_EQ(con.attr_at(12, 6), 0x1F);
  EXPECT_EQ(con.attr_at(15, 6), 0x27);
  // Around the window the screen did not move.
  EXPECT_EQ(con.char_at(10, 8), '#');
  EXPECT_EQ(con.char_at(21, 8), '#');
  EXPECT_EQ(con.char_at(11, 5), '#');
  EXPECT_EQ(con.char_at(11, 9), '#');
  EXPECT_EQ(con.wherex(), 6);  // the line feed kept the column
  EXPECT_EQ(con.wherey(), 3);
}

TEST(TextConsole, WritingTheLastCellOfTheWindowScrollsAtOnce) {
  TextConsole con;
  con.window(1, 1, 10, 2);
  con.write("abcdefghijKLMNOPQRST");
  EXPECT_EQ(text(con, 1, 1, 10), "KLMNOPQRST");
  EXPECT_EQ(text(con, 1, 2, 10), std::string(10, ' '));
  EXPECT_EQ(con.wherex(), 1);
  EXPECT_EQ(con.wherey(), 2);
}

// A bordered window as the program draws one: the window is made one row
// taller than the frame, so that writing the frame's bottom right corner
// moves the cursor onto that spare row instead of scrolling the border away.
void draw_frame(TextConsole& con, int left, int top, int right, int bottom) {
  con.window(left, top, right, bottom + 1);
  con.textbackground(1);
  con.textcolor(15);
  con.clrscr();
  for (int f = 1; f <= right - left + 1; ++f) {
    con.gotoxy(f, 1);
    con.put(0xDF);
    con.gotoxy(f, bottom - top + 1);
    con.put(0xDF);
  }
  for (int f = 1; f <= bottom - top; ++f) {
    con.gotoxy(1, f);
    con.put(0xDB);
    con.gotoxy(right - left + 1, f);
    con.put(0xDB);
  }
  con.window(left + 1, top + 1, right - 1, bottom - 1);
  con.clrscr();
}

TEST(TextConsole, FrameCornerWriteOnTheTallerWindowDoesNotScroll) {
  for (Rect r : {Rect{1, 1, 80, 24}, Rect{25, 11, 55, 20}, Rect{33, 2, 48, 6}}) {
    TextConsole con;
    draw_frame(con, r.left, r.top, r.right, r.bottom);
    SCOPED_TRACE(r.left);
    const int width = r.right - r.left + 1;
    std::string top_row = "\xDB" + std::string(static_cast<std::size_t>(width - 2), '\xDF') + "\xDB";
    EXPECT_EQ(text(con, r.left, r.top, width), top_row);
    EXPECT_EQ(text(con, r.left, r.bottom, width), std::string(static_cast<std::size_t>(width), '\xDF'));
    for (int row = r.top + 1; row < r.bottom; ++row) {
      EXPECT_EQ(con.char_at(r.left, row), 0xDB);
      EXPECT_EQ(con.char_at(r.right, row), 0xDB);
      EXPECT_EQ(con.char_at(r.left + 1, row), ' ');
    }
    // The spare row below the frame is blank, white on blue.
    EXPECT_EQ(text(con, r.left, r.bottom + 1, width), std::string(static_cast<std::size_t>(width), ' '));
    EXPECT_EQ(con.attr_at(r.left, r.bottom + 1), 0x1F);
    EXPECT_EQ(con.attr_at(r.right, r.bottom + 1), 0x1F);
    EXPECT_EQ(con.cursor_column(), r.left + 1);
    EXPECT_EQ(con.cursor_row(), r.top + 1);
  }
}

TEST(TextConsole, SeventeenLinesInAnElevenRowWindowKeepTheLastTen) {
  TextConsole con;
  con.window(21, 9, 59, 19);  // 39 columns, 11 rows
  const char* lines[] = {
      "Fim de Papel\r\n",
      "        Pouco Papel\r\n",
      "        Comando N\xC6o Executado\r\n\r\n",
      "Erro no RTC\n\r",
      "Impressora em Erro\n\r",
      "Comando Invalido\n\r",
      "Comando Inexistente\n\r",
      "Cupom Fiscal Aberto\n\r",
      "Numero de Parametros Invalido\n\r",
      "Tipo do Parametro Invalido\n\r",
      "Memoria Fiscal Lotada\n\r",
      "Erro na RAM\n\r",
      "Aliquota Nao Programada\n\r",
      "Capacidade de Aliuqotas Esgotada\n\r",
      "Cancelamento Nao Permitido\n\r",
      "CGC/IE Nao Programados\n\r",
  };
  for (const char* line : lines) con.write(line);
  const std::vector<std::string> shown = {
      "Comando Inexistente",   "Cupom Fiscal Aberto",     "Numero de Parametros Invalido",
      "Tipo do Parametro Invalido", "Memoria Fiscal Lotada", "Erro na RAM",
      "Aliquota Nao Programada", "Capacidade de Aliuqotas Esgotada", "Cancelamento Nao Permitido",
      "CGC/IE Nao Programados",  "",
  };
  for (int row = 0; row < 11; ++row) {
    EXPECT_EQ(trimmed_row(con, 21, 9 + row, 39), shown[static_cast<std::size_t>(row)]) << "row " << row + 1;
  }
  EXPECT_EQ(con.wherex(), 1);
  EXPECT_EQ(con.wherey(), 11);
}

TEST(TextConsole, StandardOutputKeepsCellColoursAndIgnoresTheWindow) {
  TextConsole con;
  con.window(16, 13, 64, 17);
  con.textcolor(15);
  con.textbackground(1);
  con.clrscr();
  con.gotoxy(45, 3);  // screen column 60, row 15
  con.textcolor(0);
  con.textbackground(7);  // must not be used
  con.write_stdout("TIMEOUT DE RECEPCAO - Retentar (S/N)?");
  // Columns 60 to 64 are the window's blue; 65 and on the screen's grey.
  EXPECT_EQ(text(con, 60, 15, 21), "TIMEOUT DE RECEPCAO -");
  EXPECT_EQ(text(con, 1, 16, 16), " Retentar (S/N)?");  // wrapped at the screen's edge
  EXPECT_EQ(con.attr_at(60, 15), 0x1F);
  EXPECT_EQ(con.attr_at(64, 15), 0x1F);
  EXPECT_EQ(con.attr_at(65, 15), 0x07);
  EXPECT_EQ(con.attr_at(1, 16), 0x07);
  // The cursor ended at screen column 17, row 16.
  EXPECT_EQ(con.wherex(), 2);
  EXPECT_EQ(con.wherey(), 4);
  // A cursor that leaves the window is held at its edge: screen column 1 is
  // left of it, row 18 below it.
  con.write_stdout("\n\n");
  EXPECT_EQ(con.wherex(), 1);
  EXPECT_EQ(con.wherey(), 5);
  EXPECT_EQ(con.cursor_column(), 16);
  EXPECT_EQ(con.cursor_row(), 17);
}

TEST(TextConsole, StandardOutputLineEndsAndScreenScroll) {
  TextConsole con;
  con.textbackground(4);
  con.gotoxy(1, 25);
  con.write("bottom");  // red cells on row 25
  con.gotoxy(1, 24);
  con.write("above");
  con.gotoxy(3, 25);  // on "t" of "bottom", a red cell
  con.write_stdout("X\ny");
  // Row 25 moved to row 24; the new row 25 is blank in the cursor cell's red.
  EXPECT_EQ(text(con, 1, 23, 5), "above");
  EXPECT_EQ(text(con, 1, 24, 6), "boXtom");
  EXPECT_EQ(con.char_at(1, 25), 'y');  // the line end went back to column 1
  EXPECT_EQ(con.attr_at(1, 25), 0x47);
  EXPECT_EQ(con.attr_at(80, 25), 0x47);
  EXPECT_EQ(con.attr_at(80, 24), 0x07);
  EXPECT_EQ(con.wherex(), 2);
  EXPECT_EQ(con.wherey(), 25);
}

TEST(TextConsole, EveryVisibleChangeBumpsTheVersion) {
  TextConsole con;
  auto v = con.version();
  con.put('a');
  EXPECT_GT(con.version(), v);
  v = con.version();
  con.gotoxy(5, 5);
  EXPECT_GT(con.version(), v);
  v = con.version();
  con.write_stdout("b");
  EXPECT_GT(con.version(), v);
  v = con.version();
  con.window(2, 2, 10, 10);
  EXPECT_GT(con.version(), v);
  v = con.version();
  con.clrscr();
  EXPECT_GT(con.version(), v);
}

}  // namespace
