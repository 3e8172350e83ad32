// The printf conversions of the PC's console output (cprintf and the
// console's standard output). The console formats on every byte a capture
// shows, so the conversions the program uses are done here directly;
// anything else (floating point, %n, unusual lengths) goes to the C
// library's vsnprintf, and so gives the same text either way.
#pragma once

#include <cstdarg>
#include <string>

namespace pc {

void format(std::string& out, const char* fmt, std::va_list args) __attribute__((format(printf, 2, 0)));

}  // namespace pc
