// Starts a program as the Task Scheduler starts a task in a user's session:
// alone on a console, its parent this program. Installed in the prefix's
// system folder as taskeng.exe, the Task Scheduler's own name there.
//
//   taskeng.exe PROGRAM [ARG]...
//
// Ends with the program's exit code (97: it could not be started).
#include <windows.h>

#include <string>

int main() {
  // The command line less this program's own name.
  std::wstring line = GetCommandLineW();
  std::size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring::npos ? line.size() : at + 1;
  } else {
    at = line.find(L' ');
    if (at == std::wstring::npos) at = line.size();
  }
  while (at < line.size() && line[at] == L' ') ++at;
  std::wstring rest = line.substr(at);
  if (rest.empty()) return 97;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The console is the program's alone before it runs.
  if (!CreateProcessW(nullptr, rest.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &info))
    return 97;
  FreeConsole();
  ResumeThread(info.hThread);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 97;
  GetExitCodeProcess(info.hProcess, &code);
  return static_cast<int>(code);
}
