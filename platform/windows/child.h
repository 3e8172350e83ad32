// Child programs: a command line's program found by its absolute path and
// started with CreateProcessW on the program's own console, watched through
// its process handle so that the caller can go on serving the serial lines
// while it runs; and the PC's "edit" command where the system has none.
//
// Nothing is ever looked for in the working directory (a double-clicked
// program's working directory is wherever it was unpacked: Downloads, a USB
// stick): programs are found over the PATH's absolute entries only, cmd.exe
// comes from the system directory, and children are started with
// NoDefaultCurrentDirectoryInExePath set. No command line is handed to
// cmd.exe as code: a batch file is run by its full path with its arguments
// quoted, and an argument cmd.exe would expand (a % or a ") is refused.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace windows {

// A line split into its words by CommandLineToArgvW's rules (the first word
// a program's name, which takes no escapes; quotes and backslashes before a
// quote in the others), without loading shell32 and user32 with it: a
// process with user32 is not told of logoff and shutdown.
std::vector<std::wstring> split_command_line(std::wstring_view line);

// Where the program `name` is: a name with a directory as it stands (a
// relative one from the working directory, as the user wrote it); a bare
// name in the PATH's absolute entries, in order. Without an extension of a
// program (.com .exe .bat .cmd) the PATHEXT ones are tried. Empty when it is
// nowhere.
std::wstring find_program(std::wstring_view name);

// How a program is started: the file CreateProcessW runs and its command
// line.
struct Launch {
  std::wstring application;
  std::wstring command_line;
};

// `program` (a full path) with `arguments`: a .exe or .com itself, a .bat or
// .cmd through the system's cmd.exe (/d: no AutoRun; /v:off). Nothing when
// it is no program or an argument cannot be passed as it is.
std::optional<Launch> launch_for(const std::wstring& program, const std::vector<std::wstring>& arguments);

// The operator's editor on `arguments`: %VISUAL%, else %EDITOR% (each split
// into words, the first the program), else the system's Notepad. A value
// whose program is not there, or is `edit` itself, is passed over; so is a
// batch file whose line would hold % ! or ", and that is said on standard
// error.
std::optional<Launch> editor_for(const std::vector<std::wstring>& arguments);

// What `command` (as the PC's command interpreter takes it: a program and
// its arguments) starts: its program where it is found; `edit` that is
// nowhere is the operator's editor.
std::optional<Launch> launch_command(const char* command);

// The arguments of `command` when its program is `edit`; nothing otherwise.
std::optional<std::vector<std::wstring>> edit_arguments(const char* command);

class Child {
 public:
  // `command` as launch_command starts it; an `edit` found that cannot be
  // started (a DOS program) gives way to the operator's editor.
  explicit Child(const char* command);
  explicit Child(const std::optional<Launch>& launch);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return process_ != nullptr; }
  // Signalled once the child has ended.
  HANDLE handle() const { return process_; }
  bool done();
  // Its exit code; -1 when it could not be started, or when cmd.exe running
  // a batch file found nothing to start (its code 9009).
  int status() const { return status_; }

 private:
  void start(const std::optional<Launch>& launch);

  HANDLE process_ = nullptr;
  int status_ = -1;
};

// cmd.exe's exit code for a command it cannot find.
constexpr DWORD kCommandNotFound = 9009;

}  // namespace windows
