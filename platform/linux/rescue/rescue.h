// What the host must get back however the program ends, a crash included:
// the settings of the terminal and of every serial device, the terminal's
// screen modes. The parts that take these (the terminal, the serial lines)
// hand them over here as they
// take them; the crash handler gives them back with calls that are safe in
// a signal handler.
//
// Each call copies what it is given into storage that a signal handler may
// read without a lock: a slot is filled before its descriptor is published,
// and emptied by taking the descriptor away first.
#pragma once

#include <csignal>

#include <array>
#include <string_view>

struct termios;

namespace linux_host {

// The settings to put on `fd` (the terminal, a serial device) should the
// program crash; a descriptor is kept at most once. forget_settings() before
// the descriptor is closed.
void keep_settings(int fd, const termios& settings);
void forget_settings(int fd);
// Whether the terminal on `fd` is in the program's screen mode (alternate
// screen, raw keys): a crash then leaves the modes it may have set.
void set_screen_taken(int fd, bool taken);

// Writes the fixed sequences that turn off what a full-screen program may
// have left on the terminal on `fd`: mouse reporting in every form, the
// keypad's application mode, the alternate screen, a hidden cursor, colours.
// Safe in a signal handler.
void reset_terminal_modes(int fd);

// Writes all of `text` on `fd`, again after a signal, and gives up at an
// error. Safe in a signal handler.
void write_all(int fd, std::string_view text);

// Gives back all that was kept. Safe in a signal handler. `child_group`,
// when not 0, is a child program's process group in the foreground of the
// terminal: the terminal is then in its normal mode and the child's, and
// is left alone.
void give_back(int child_group);

// The signals this program ignores: a write to a pipe with no reader fails
// with EPIPE, and a write past the file-size limit with EFBIG, each a
// failed write told where the write is made.
inline constexpr std::array kIgnoredSignals = {SIGPIPE, SIGXFSZ};

// In a child after fork, before exec: the dispositions and the mask this
// program changed go back to their defaults.
void child_defaults();

}  // namespace linux_host
