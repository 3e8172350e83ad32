// Runs a program on this console and, once its screen shows TEXT, makes the
// console's window shorter over the same buffer, as dragging conhost's
// window edge does (no size event comes of it); it makes it whole again
// once a file named GO is there. Ends with the program's status.
//
//   shrink_window ROWS TEXT GO PROGRAM [ARG]...
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Whether the console's active buffer shows `text` anywhere in its window.
bool shows(const std::wstring& text) {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  bool found = false;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom && !found; ++row) {
      std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
      DWORD n = 0;
      ReadConsoleOutputCharacterW(out, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &n);
      found = line.find(text) != std::wstring::npos;
    }
  }
  CloseHandle(out);
  return found;
}

bool set_rows(int rows) {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  bool set = false;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    const SMALL_RECT window{0, 0, static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left),
                            static_cast<SHORT>(rows - 1)};
    set = SetConsoleWindowInfo(out, TRUE, &window) != 0;
  }
  CloseHandle(out);
  return set;
}

// Waits up to a minute for `done`.
template <class Done>
bool within_a_minute(Done done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    Sleep(50);
  }
  return false;
}

std::wstring widen(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: shrink_window ROWS TEXT GO PROGRAM [ARG]...\n");
    return 2;
  }
  const int rows = std::atoi(argv[1]);
  const std::wstring text = widen(argv[2]);
  const std::wstring go = widen(argv[3]);
  std::wstring line;
  for (int i = 4; i < argc; ++i) line += (i > 4 ? L" \"" : L"\"") + widen(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "shrink_window: cannot start the program (%lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(process.hThread);
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "shrink_window: %s\n", what);
    TerminateProcess(process.hProcess, 2);
    return 2;
  };
  if (!within_a_minute([&] { return shows(text); })) return fail("the program's screen never showed the text");
  if (!set_rows(rows)) return fail("the window could not be made shorter");
  if (!within_a_minute([&] { return GetFileAttributesW(go.c_str()) != INVALID_FILE_ATTRIBUTES; })) {
    return fail("no go-ahead to make the window whole again");
  }
  if (!set_rows(25)) return fail("the window could not be made whole again");
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
