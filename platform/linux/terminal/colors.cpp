#include "platform/linux/terminal/colors.h"

#include <array>

namespace linux_host {
namespace {

// PC: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey.
// Terminal: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white.
constexpr std::array<int, 8> kTerminalColor = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

int terminal_color(int pc_color) { return kTerminalColor[static_cast<std::size_t>(pc_color & 7)]; }

CellStyle cell_style(std::uint8_t attribute, ColorDepth depth) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  const bool bright = fg >= 8;
  CellStyle style;
  style.blink = (attribute & 0x80) != 0;
  style.foreground = terminal_color(fg);
  style.background = terminal_color(bg);
  switch (depth) {
    case ColorDepth::kSixteen:
      if (bright) style.foreground += 8;
      break;
    case ColorDepth::kEight:
      style.bold = bright;
      break;
    case ColorDepth::kNone:
      // Light grey behind the text is how the program marks buttons and
      // entry fields: show those in reverse video.
      style.bold = bright;
      style.reverse = bg == 7;
      break;
  }
  return style;
}

std::string sgr(std::uint8_t attribute, ColorDepth depth) {
  const CellStyle style = cell_style(attribute, depth);
  std::string s = "\x1b[0";
  if (style.bold) s += ";1";
  if (style.blink) s += ";5";
  if (depth == ColorDepth::kNone) {
    if (style.reverse) s += ";7";
  } else {
    const int foreground = style.foreground >= 8 ? 90 + style.foreground - 8 : 30 + style.foreground;
    s += ';';
    s += std::to_string(foreground);
    s += ';';
    s += std::to_string(40 + style.background);
  }
  s += "m";
  return s;
}

}  // namespace linux_host
