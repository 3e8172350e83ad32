#include "platform/windows/last_words.h"

#include <tlhelp32.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "platform/host/cli/prefix.h"
#include "platform/windows/utf8.h"

namespace windows {
namespace {

std::atomic<bool> g_said{false};
// Lines said while the program's screen was up, for the end.
bool g_screen_shown = false;
std::string g_later;
std::atomic<bool> g_ends_well{false};


DWORD console_processes() {
  DWORD ids[2];
  // The call returns the full count even when the array is too small, so two slots are enough to
  // tell 1 from more.
  return GetConsoleProcessList(ids, 2);
}

bool stderr_on_console() {
  // GetConsoleMode fails on a file or a pipe, so redirected standard error gives false.
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool same_path(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

std::wstring system_folder() {
  std::array<wchar_t, MAX_PATH + 1> dir{};
  const UINT n = GetSystemDirectoryW(dir.data(), MAX_PATH + 1);
  return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(dir.data(), n);
}

// The full path of the program of the process that started this one; empty
// where it has ended or cannot be asked.
std::wstring parent_image() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  CloseHandle(snapshot);
  if (parent == 0) return {};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
  if (process == nullptr) return {};
  std::array<wchar_t, 32768> path{};
  DWORD n = static_cast<DWORD>(path.size());
  const bool named = QueryFullProcessImageNameW(process, 0, path.data(), &n) != 0;
  CloseHandle(process);
  return named ? std::wstring(path.data(), n) : std::wstring();
}

bool interactive_logon() {
  std::array<BYTE, SECURITY_MAX_SID_SIZE> sid{};
  DWORD size = static_cast<DWORD>(sid.size());
  if (!CreateWellKnownSid(WinInteractiveSid, nullptr, sid.data(), &size)) return false;
  BOOL member = FALSE;
  return CheckTokenMembership(nullptr, sid.data(), &member) && member;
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
  write_error(host::prefixed("press a key to close this window\n"));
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
  if (!g_later.empty()) write_error(g_later);
  if (waits_for_key(console_processes(), g_said.load() && !g_ends_well.load(), stderr_on_console(), attended()))
    wait_for_key();
}

}  // namespace

bool waits_for_key(DWORD processes, bool said, bool said_on_console, bool attended) {
  return said && said_on_console && processes == 1 && attended;
}

bool task_scheduler(std::wstring_view parent, std::wstring_view system_folder) {
  if (system_folder.empty()) return false;
  for (const wchar_t* name : {L"svchost.exe", L"taskeng.exe", L"taskhostw.exe", L"taskhost.exe"}) {
    const std::wstring path = std::wstring(system_folder) + L"\\" + name;
    if (same_path(parent, path)) return true;
  }
  return false;
}

bool attended() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) return false;
  return interactive_logon() && !task_scheduler(parent_image(), system_folder());
}

bool console_of_its_own() { return console_processes() == 1; }

void write_error(std::string_view text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (const std::wstring wide = widen(text); !wide.empty() && GetConsoleMode(error, &mode)) {
    std::fflush(stderr);
    for (std::size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      if (!WriteConsoleW(error, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) ||
          written == 0)
        break;
      at += written;
    }
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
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
  if (g_screen_shown) {
    g_later += line + "\n";
  } else {
    write_error(line + "\n");
  }
  said_last();
}

void screen_shown(bool shown) { g_screen_shown = shown; }

void said_last() { g_said = true; }

void ends_well() { g_ends_well = true; }

}  // namespace windows
