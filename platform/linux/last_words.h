// The program's last words on standard error: each line written whole, as
// one write where it fits (a signal that comes meanwhile does not cut it),
// below the last screen of a terminal that is the program's no more, or in
// a script's log. Standard error is the bytes as they are: the program's
// strings are UTF-8, as the terminal's are.
#pragma once

#include <string>
#include <string_view>

namespace linux_host {

// Writes `text` on standard error.
void write_error(std::string_view text);

// One line on standard error.
void say_last(const std::string& line);

}  // namespace linux_host
