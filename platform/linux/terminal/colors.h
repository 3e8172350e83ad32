// The PC's text attribute against the terminal's colours. The attribute byte
// holds the foreground in bits 0-3 (8-15 the bright ones), the background in
// bits 4-6 and blink in bit 7. The PC numbers its colours blue-green-red
// (1 blue, 4 red); curses and SGR number them red-green-blue (1 red, 4 blue).
#pragma once

#include <cstdint>
#include <string>

namespace linux_host {

enum class ColorDepth {
  kNone,     // a monochrome terminal: bold for bright, reverse for light backgrounds
  kEight,    // eight colours: bright foregrounds as bold
  kSixteen,  // colours 8-15 are the bright ones (16- and 256-colour terminals)
};

// The curses (and SGR) number of a PC colour 0-7.
int terminal_color(int pc_color);

struct CellStyle {
  int foreground = 7;  // terminal colour number
  int background = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

CellStyle cell_style(std::uint8_t attribute, ColorDepth depth);

// The SGR sequence that sets this attribute from scratch (it resets first),
// for writing the screen out on the terminal's normal screen.
std::string sgr(std::uint8_t attribute, ColorDepth depth);

}  // namespace linux_host
