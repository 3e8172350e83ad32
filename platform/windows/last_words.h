// The program's last words on standard error, and the console window that
// would close with them. Started from Explorer or a shortcut, the program is
// its console's only process, and Windows closes the window the moment the
// program ends: a line said on the way out (a port that cannot be opened,
// an incomplete file, the outcome of a --read) would never be read. Then
// the program says so and waits for a key before it ends. Started from cmd
// or a script, the console has other processes, stays, and nothing waits.
//
// A console of its own is also what the Task Scheduler gives a program, and
// there nobody is at the window: a wait would hold the task for ever. The
// two are told apart by who may be looking (attended()): nobody in session
// 0 (services, and tasks run whether anyone is logged on or not), nobody
// whose token has no interactive logon (a batch logon's task, SYSTEM, an
// SSH session), and nobody when the program was started by the Task
// Scheduler itself (its parent is the system folder's svchost.exe,
// taskeng.exe or taskhostw.exe: a task run only while its user is logged
// on, whose window shows on that user's desktop).
//
// Standard error is written as text: to a console as UTF-16 (the console's
// code page is not the program's UTF-8), to a file or a pipe as the UTF-8
// bytes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace windows {

// Whether a program ending now waits for a key: it said something on
// standard error, that went to the console's window, no other process has
// the console (`console_processes` from GetConsoleProcessList; 0 for none
// at all), and someone may be at that window (`attended`).
bool waits_for_key(DWORD console_processes, bool said, bool said_on_console, bool attended);

// Whether `parent`, the full path of the process that started this one, is
// the Task Scheduler's (`system_folder`: the system directory).
bool task_scheduler(std::wstring_view parent, std::wstring_view system_folder);

// Whether someone may be at this process's console window (above).
bool attended();

// Whether the console this process has was made for it alone (a double
// click, a shortcut, a task), rather than shared with the cmd or script
// that started it.
bool console_of_its_own();

// Writes UTF-8 `text` on standard error as text (above).
void write_error(std::string_view text);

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
// words: at once, or, while the program's own screen is up (the console's
// buffer it draws in, where nothing else is seen), once the program has
// ended and its last screen is back in the console's window, just before
// the wait for a key.
void say_last(const std::string& line);

// Whether the program's own screen is up, from ScreenBuffer.
void screen_shown(bool shown);

// Something was written on standard error by other means.
void said_last();

// The program ends with status 0: what it said (where its reading is) is
// no failure to be read before the window closes, and holds nothing.
void ends_well();

}  // namespace windows
