// The PC's screen as plain terminal text, for leaving the last screen in
// view on the terminal's normal screen when the program ends, as a DOS
// program leaves it: each row in UTF-8 with its colours as SGR sequences.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/terminal/colors.h"
#include "platform/host/cp850.h"

namespace linux_host {

// Rows are cut at `columns` when the terminal is narrower than the screen;
// every row ends with the colours reset and a newline.
std::string last_screen_text(const std::uint8_t* memory, const host::Cp850& cp850, ColorDepth depth,
                             int columns);

}  // namespace linux_host
