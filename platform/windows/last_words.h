// The program's last words on standard error, and the console window that
// would close with them. Started from Explorer or a shortcut, the program is
// its console's only process, and Windows closes the window the moment the
// program ends: a line said on the way out (a port that cannot be opened,
// an incomplete file) would never be read. Then the program says so and
// waits for a key before it ends. Started from cmd or a script, the console
// has other processes, stays, and nothing waits.
#pragma once

#include <windows.h>

#include <string>

namespace windows {

// Whether a program ending now waits for a key: it said something on
// standard error, that went to the console's window, and no other process
// has the console (`console_processes` from GetConsoleProcessList; 0 for
// none at all).
bool waits_for_key(DWORD console_processes, bool said, bool said_on_console);

// Whether a key event is the key that closes the window: a key pressed, but
// not a Shift, Ctrl, Alt, Windows or lock key alone (Alt-Tab away from the
// window does not close it).
bool closes_window(const KEY_EVENT_RECORD& key);

// The end of the program: from the call on, every way out (main's return,
// std::exit) waits for a key when waits_for_key says so, after everything
// made later (the machine, its COM ports, the console's screen) is gone.
// Called first thing in main.
void hold_window_at_exit();

// Writes `line` and a new line on standard error, as the program's last
// words.
void say_last(const std::string& line);

// Something was written on standard error by other means.
void said_last();

// The program ends with status 0: what it said (where its reading is) is
// no failure to be read before the window closes, and holds nothing.
void ends_well();

}  // namespace windows
