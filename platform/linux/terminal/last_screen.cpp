/*
 * Turns the screen's character and attribute byte pairs into coloured UTF-8 rows, adding a colour
 * sequence only where the attribute changes.
 */
#include "platform/linux/terminal/last_screen.h"

#include <algorithm>

#include "platform/machine/text_console.h"

namespace linux_host {

std::string last_screen_text(const std::uint8_t* memory, const host::Cp850& cp850, ColorDepth depth,
                             int columns) {
  const int width = std::clamp(columns, 1, pc::TextConsole::kColumns);
  std::string text;
  for (int row = 0; row < pc::TextConsole::kRows; ++row) {
    // No attribute byte equals -1, so each row's first cell sets its colours again after the
    // reset.
    int current = -1;
    for (int column = 0; column < width; ++column) {
      const std::uint8_t* cell = memory + 2 * (row * pc::TextConsole::kColumns + column);
      if (cell[1] != current) {
        current = cell[1];
        text += sgr(cell[1], depth);
      }
      text += cp850.utf8(cell[0]);
    }
    text += "\x1b[0m\n";
  }
  return text;
}

}  // namespace linux_host
