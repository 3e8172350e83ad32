// When the program waits for a key before it ends: only when it said
// something, on the console's window, the console is its own, and someone
// may be at it.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/last_words.h"

namespace windows {
namespace {

TEST(LastWords, WaitsOnlyWhenAMessageWouldCloseWithItsOwnWindow) {
  struct Case {
    DWORD processes;
    bool said;
    bool on_console;
    bool attended;
    bool waits;
  };
  const Case cases[] = {
      {1, true, true, true, true},     // double-clicked, a bad port: the window would close unread
      {1, false, true, true, false},   // double-clicked, left with ESC: nothing to read
      {2, true, true, true, false},    // from cmd: the window stays with cmd
      {3, true, true, true, false},    // from a script under cmd
      {0, true, false, true, false},   // no console at all (a service, DETACHED_PROCESS)
      {1, true, false, true, false},   // standard error to a file: the line is kept there
      {1, true, true, false, false},   // a scheduled task's own window: nobody to press a key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(waits_for_key(c.processes, c.said, c.on_console, c.attended), c.waits)
        << c.processes << " processes, said " << c.said << ", on the console " << c.on_console
        << ", attended " << c.attended;
  }
}

TEST(LastWords, TheTaskSchedulerIsItsProgramsInTheSystemFolder) {
  const std::wstring system = L"C:\\Windows\\System32";
  for (const wchar_t* parent : {L"C:\\Windows\\System32\\svchost.exe", L"c:\\windows\\system32\\TASKENG.EXE",
                                L"C:\\Windows\\System32\\taskhostw.exe"})
    EXPECT_TRUE(task_scheduler(parent, system)) << parent;
  // Explorer, cmd, a program of the same name elsewhere, none known.
  for (const wchar_t* parent : {L"C:\\Windows\\explorer.exe", L"C:\\Windows\\System32\\cmd.exe",
                                L"C:\\Users\\x\\Downloads\\svchost.exe", L"C:\\Windows\\System32\\svchost.exe.bak", L""})
    EXPECT_FALSE(task_scheduler(parent, system)) << parent;
  EXPECT_FALSE(task_scheduler(L"\\svchost.exe", L""));
}

KEY_EVENT_RECORD key(WORD vk, BOOL down = TRUE) {
  KEY_EVENT_RECORD k{};
  k.bKeyDown = down;
  k.wRepeatCount = 1;
  k.wVirtualKeyCode = vk;
  return k;
}

TEST(LastWords, AnyKeyButAModifierAloneClosesTheWindow) {
  for (int vk : {int{'A'}, VK_RETURN, VK_ESCAPE, VK_SPACE, VK_F1, int{'C'}})
    EXPECT_TRUE(closes_window(key(static_cast<WORD>(vk)))) << vk;
  for (int vk : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN, VK_CAPITAL, VK_NUMLOCK})
    EXPECT_FALSE(closes_window(key(static_cast<WORD>(vk)))) << vk;
  // The ESC that ended the program is let go after the line is there.
  EXPECT_FALSE(closes_window(key(VK_ESCAPE, FALSE)));
}

}  // namespace
}  // namespace windows
