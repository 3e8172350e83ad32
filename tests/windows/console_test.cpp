// The console as the PC's screen: the window's size as the program reads it,
// how often a wait looks at it, and a console reached by its name when the
// standard handles are not the console (run by ctest, they are pipes; wine
// gives such a process a console without a window).
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "platform/host/cp850.h"
#include "platform/windows/screen_buffer.h"

namespace windows {
namespace {

using host::Cp850;

CONSOLE_SCREEN_BUFFER_INFO info(SHORT width, SHORT height, SMALL_RECT window) {
  CONSOLE_SCREEN_BUFFER_INFO i{};
  i.dwSize = COORD{width, height};
  i.srWindow = window;
  return i;
}

TEST(WindowSize, TheWindowNotTheBufferAndNoLargerThanTheConsoleCanShow) {
  struct Case {
    const char* what;
    CONSOLE_SCREEN_BUFFER_INFO info;
    COORD largest;
    WindowSize size;
    bool fits;
  };
  const Case cases[] = {
      {"the PC's screen", info(80, 25, {0, 0, 79, 24}), {200, 60}, {80, 25}, true},
      {"a conhost window made shorter over the same buffer", info(80, 25, {0, 0, 79, 23}), {200, 60},
       {80, 24}, false},
      {"a conhost window made narrower over the same buffer", info(80, 25, {0, 0, 78, 24}), {200, 60},
       {79, 25}, false},
      {"a smaller window scrolled down the buffer", info(80, 25, {0, 5, 79, 24}), {200, 60}, {80, 20}, false},
      {"a terminal larger than the PC's screen (ConPTY keeps its size)", info(120, 30, {0, 0, 119, 29}),
       {120, 30}, {120, 30}, true},
      {"wine's terminal smaller than the window it was set to", info(80, 25, {0, 0, 79, 24}), {70, 20},
       {70, 20}, false},
      {"a console that does not say its largest window", info(80, 25, {0, 0, 79, 24}), {0, 0}, {80, 25}, true},
  };
  for (const Case& c : cases) {
    const WindowSize size = window_size(c.info, c.largest);
    EXPECT_EQ(size.columns, c.size.columns) << c.what;
    EXPECT_EQ(size.rows, c.size.rows) << c.what;
    EXPECT_EQ(size.fits(), c.fits) << c.what;
  }
}

TEST(SizeLooks, AtTheFirstWaitThenAtMostOnceInItsSpan) {
  SizeLooks looks;
  const pc::Micros t = 5'000'000;
  EXPECT_TRUE(looks.due(t));
  EXPECT_FALSE(looks.due(t));
  EXPECT_FALSE(looks.due(t + SizeLooks::kEvery - 1));
  EXPECT_TRUE(looks.due(t + SizeLooks::kEvery));
  EXPECT_FALSE(looks.due(t + SizeLooks::kEvery + 1));
}

// Sets the active buffer's window, as a user dragging conhost's window
// edge sets it: the buffer stays as it is.
bool set_window(SMALL_RECT window) {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  const bool set = SetConsoleWindowInfo(out, TRUE, &window) != 0;
  CloseHandle(out);
  return set;
}

// The test's own body in a process of its own: one with a console of its
// own (wine gives a process with no terminal none), without a window, and
// with this process's standard handles (pipes, not the console).
bool in_console_child() {
  if (GetEnvironmentVariableW(L"LEITMEMF_CONSOLE_CHILD", nullptr, 0) != 0) return true;
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_TRUE(n > 0 && n < MAX_PATH);
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + std::wstring(filter.begin(), filter.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  SetEnvironmentVariableW(L"LEITMEMF_CONSOLE_CHILD", L"1");
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &process) != 0;
  SetEnvironmentVariableW(L"LEITMEMF_CONSOLE_CHILD", nullptr);
  EXPECT_TRUE(started) << GetLastError();
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u) << "the test failed in its console's process (above)";
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  return false;
}

TEST(ConsoleScreen, TakesTheConsoleByItsNameAndFollowsAWindowThatAloneShrinksAndGrows) {
  if (!in_console_child()) return;
  DWORD mode = 0;
  ASSERT_FALSE(GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) << "standard output is the console here";
  ASSERT_FALSE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) << "standard input is the console here";
  const Cp850 cp850;
  ScreenBuffer screen(cp850);
  screen.start();
  ASSERT_TRUE(screen.active());
  ASSERT_TRUE(screen.fits()) << screen.columns() << "x" << screen.rows();

  pc::Micros t = 1'000'000;
  EXPECT_FALSE(screen.size_changed(t));  // the first look: nothing new
  ASSERT_TRUE(set_window({0, 0, 79, 19}));
  // Not looked at again before its time, then seen.
  EXPECT_FALSE(screen.size_changed(t + 1));
  t += SizeLooks::kEvery;
  EXPECT_TRUE(screen.size_changed(t));
  EXPECT_EQ(screen.rows(), 20);
  EXPECT_EQ(screen.columns(), 80);
  EXPECT_FALSE(screen.fits());

  ASSERT_TRUE(set_window({0, 0, 79, 24}));
  t += SizeLooks::kEvery;
  EXPECT_TRUE(screen.size_changed(t));
  EXPECT_TRUE(screen.fits());
  t += SizeLooks::kEvery;
  EXPECT_FALSE(screen.size_changed(t));

  // A child's time: the console is not the program's, and not looked at.
  screen.suspend();
  t += SizeLooks::kEvery;
  EXPECT_FALSE(screen.size_changed(t));
  screen.resume();
  EXPECT_TRUE(screen.active());
}

}  // namespace
}  // namespace windows
