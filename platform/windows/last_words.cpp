#include "platform/windows/last_words.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace windows {
namespace {

std::atomic<bool> g_said{false};
std::atomic<bool> g_ends_well{false};

constexpr const char* kPrompt = "leitmemf: press a key to close this window\n";

DWORD console_processes() {
  DWORD ids[2];
  return GetConsoleProcessList(ids, 2);
}

bool stderr_on_console() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void wait_for_key() {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  const bool had_mode = GetConsoleMode(in, &mode) != 0;
  // Raw input: Ctrl-C is a key like any other here.
  SetConsoleMode(in, 0);
  // Keys typed before the line was there (the ESC that ended the program)
  // do not answer it.
  FlushConsoleInputBuffer(in);
  std::fputs(kPrompt, stderr);
  std::fflush(stderr);
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &record, 1, &n)) break;
    if (n == 1 && record.EventType == KEY_EVENT && closes_window(record.Event.KeyEvent)) break;
  }
  if (had_mode) SetConsoleMode(in, mode);
  CloseHandle(in);
}

void at_exit() {
  if (waits_for_key(console_processes(), g_said.load() && !g_ends_well.load(), stderr_on_console())) wait_for_key();
}

}  // namespace

bool waits_for_key(DWORD processes, bool said, bool said_on_console) {
  return said && said_on_console && processes == 1;
}

bool closes_window(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return false;
  switch (key.wVirtualKeyCode) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT:
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL:
    case VK_MENU: case VK_LMENU: case VK_RMENU:
    case VK_LWIN: case VK_RWIN: case VK_APPS:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
      return false;
    default:
      return true;
  }
}

void hold_window_at_exit() { std::atexit(at_exit); }

void say_last(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  said_last();
}

void said_last() { g_said = true; }

void ends_well() { g_ends_well = true; }

}  // namespace windows
