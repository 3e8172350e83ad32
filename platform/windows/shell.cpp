/*
 * Runs a command line as a child process that the caller can poll, and supplies an edit command
 * where the search finds none. Child keeps the process handle from its constructor to its
 * destructor, and done() must see the end of the process before status() holds the exit code.
 * EditCommand writes its script and changes this process's PATH in its constructor, so only
 * children started after that can find the script.
 */
#include "platform/windows/shell.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace windows {
namespace {

std::wstring environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  // The first call counts the terminating null and the second does not, so this resize drops it:
  // for "abc" n is 4 and the length becomes 3.
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

std::wstring widen(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  // With a length of -1 the count includes the terminator, which the last resize removes. At least
  // one character is kept so that a failed conversion (n of 0) gives an empty string instead of
  // wrapping size() - 1.
  std::wstring s(static_cast<std::size_t>(std::max(n, 1)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, s.data(), n);
  s.resize(s.size() - 1);
  return s;
}

// %VISUAL% and %EDITOR% may carry options ("vim -n"): they are expanded as
// they stand. notepad is a window program: start /wait waits for it.
constexpr std::string_view kScript =
    "@echo off\r\n"
    "rem edit FILE: opens FILE in the user's text editor.\r\n"
    "if defined VISUAL goto visual\r\n"
    "if defined EDITOR goto editor\r\n"
    "where notepad >nul 2>nul || exit /b 9009\r\n"
    "start \"\" /wait notepad %*\r\n"
    "exit /b %errorlevel%\r\n"
    ":visual\r\n"
    "%VISUAL% %*\r\n"
    "exit /b %errorlevel%\r\n"
    ":editor\r\n"
    "%EDITOR% %*\r\n"
    "exit /b %errorlevel%\r\n";

}  // namespace

Child::Child(const char* command) {
  std::wstring shell = environment(L"ComSpec");
  if (shell.empty()) shell = L"cmd.exe";
  // The quotes keep an interpreter path with spaces in one piece. The string is not const because
  // CreateProcessW may write to its command line buffer.
  std::wstring line = L"\"" + shell + L"\" /c " + widen(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The child shares the console and the standard handles; it inherits
  // nothing else.
  if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
}

Child::~Child() {
  // Closing the handle does not end a child that is still running.
  if (process_ != nullptr) CloseHandle(process_);
}

bool Child::done() {
  if (process_ == nullptr) return true;
  // A timeout of 0 only looks and returns at once; until the process has ended, status_ stays -1.
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  status_ = code == kCommandNotFound ? -1 : static_cast<int>(code);
  return true;
}

bool EditCommand::on_path(const wchar_t* name) {
  std::wstring extensions = environment(L"PATHEXT");
  if (extensions.empty()) extensions = L".COM;.EXE;.BAT;.CMD";
  std::wstring_view rest = extensions;
  while (!rest.empty()) {
    const std::size_t end = rest.find(L';');
    const std::wstring extension(rest.substr(0, end));
    wchar_t found[MAX_PATH];
    // A result above 0 is enough: where the path does not fit, SearchPathW returns the size
    // needed, which also means found.
    if (!extension.empty() && SearchPathW(nullptr, name, extension.c_str(), MAX_PATH, found, nullptr) > 0)
      return true;
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

EditCommand::EditCommand() {
  if (on_path(L"edit")) return;
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return;
  std::wstring dir = std::wstring(temp, n) + L"leitmemf-" + std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(dir.c_str(), nullptr)) return;
  const std::wstring script = dir + L"\\edit.cmd";
  HANDLE file = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool ok = file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, kScript.data(), static_cast<DWORD>(kScript.size()), &written, nullptr) &&
                  written == kScript.size();
  // The file was opened with no sharing, so it must be closed before it can be deleted below or
  // run by a child.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) {
    DeleteFileW(script.c_str());
    RemoveDirectoryW(dir.c_str());
    return;
  }
  // Set only once the whole script is written; an empty directory_ tells remove() that there is
  // nothing to delete.
  directory_ = dir;
  // Children inherit this process's environment.
  const std::wstring path = environment(L"PATH");
  SetEnvironmentVariableW(L"PATH", (path.empty() ? dir : dir + L";" + path).c_str());
}

EditCommand::~EditCommand() { remove(); }

void EditCommand::remove() {
  if (directory_.empty()) return;
  // The script goes first, since RemoveDirectoryW takes only an empty directory. Clearing the name
  // makes a second call, such as the destructor's, do nothing.
  DeleteFileW((directory_ + L"\\edit.cmd").c_str());
  RemoveDirectoryW(directory_.c_str());
  directory_.clear();
}

}  // namespace windows
