// Child programs: a command line run through cmd.exe on the program's own
// console, watched through its process handle so that the caller can go on
// serving the serial lines while it runs; and the PC's "edit" command where
// the system has none.
#pragma once

#include <windows.h>

#include <string>

namespace windows {

class Child {
 public:
  // Starts %ComSpec% (cmd.exe) /c `command`.
  explicit Child(const char* command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return process_ != nullptr; }
  // Signalled once the child has ended.
  HANDLE handle() const { return process_; }
  bool done();
  // Its exit code; -1 when it could not be started, or when cmd.exe found
  // nothing to start (its code 9009).
  int status() const { return status_; }

 private:
  HANDLE process_ = nullptr;
  int status_ = -1;
};

// Where no `edit` is on the PATH, a small edit.cmd is written to a private
// directory that goes in front of the PATH of child programs; it opens its
// argument in %VISUAL%, else %EDITOR%, else notepad, and waits for it. A real
// `edit` on the PATH wins.
class EditCommand {
 public:
  EditCommand();
  ~EditCommand();
  EditCommand(const EditCommand&) = delete;
  EditCommand& operator=(const EditCommand&) = delete;

  // The directory holding the fallback; empty when none was needed.
  const std::wstring& directory() const { return directory_; }
  void remove();

  // Whether `name` with one of the PATH's extensions is on the PATH.
  static bool on_path(const wchar_t* name);

 private:
  std::wstring directory_;
};

// cmd.exe's exit code for a command it cannot find.
constexpr DWORD kCommandNotFound = 9009;

}  // namespace windows
