// The Windows PC's edge: the real clock, the console as screen and keyboard
// (a screen buffer of the program's own, keys from ReadConsoleInputW), child
// programs started by their full paths (shell.h), and an exit that gives the
// console back with the last screen left in view.
//
// The edge owns its waiting: WaitForMultipleObjects over the console's input,
// the COM lines' reads and writes in progress, an event the console's control
// handler sets, and the next deadline (a high-resolution timer, wait_timer.h),
// so an idle program uses no CPU.
// Ctrl-C is a key (the console's processed input is off) and so is
// Ctrl-Break; closing the window, logging off and shutting down end the
// program from its main flow, with the console and the ports given back.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/display/key_looks.h"
#include "platform/machine/edge.h"
#include "platform/windows/com_line.h"
#include "platform/windows/console_screen.h"
#include "platform/windows/cp850.h"
#include "platform/windows/shell.h"
#include "platform/windows/wait_timer.h"

namespace windows {

class WindowsEdge : public pc::Edge {
 public:
  WindowsEdge();
  ~WindowsEdge() override;
  WindowsEdge(const WindowsEdge&) = delete;
  WindowsEdge& operator=(const WindowsEdge&) = delete;

  // The COM lines whose events the waits watch; they live as long as the
  // machine, which goes before the edge.
  void watch(ComLine* line) { lines_.push_back(line); }

  // Takes the console. Throws std::runtime_error when it cannot.
  void start();

  pc::Micros now() override;
  void charge(pc::Micros us) override;
  // Waits on the console, the control handler's event, its own lines'
  // handles and a child's process.
  void wait(pc::Micros deadline) override;
  void pump_keys(pc::KeyBuffer& keys) override;
  void present(const pc::TextConsole& console, bool complete) override;
  // The child shares the console, in its own buffer and modes. The console
  // going away meanwhile ends this program at once; the child goes with it.
  bool start_child(const char* command) override;
  bool child_done() override;
  int finish_child() override;
  [[noreturn]] void terminate(int code) override;
  std::FILE* create_file(const char* name) override;
  void say_at_exit(std::string line) override;

  // Gives the console back without a word, for a failure on the way out.
  void restore_console();

 private:
  void check_ending();
  void read_console();
  void handle_resize();
  // Waits for one of `handles` or `deadline`; gives what
  // WaitForMultipleObjects gives (the timer's handle goes last).
  DWORD wait_for(std::vector<HANDLE>& handles, pc::Micros deadline);
  void add_line_handles(std::vector<HANDLE>& handles);
  [[noreturn]] void leave(int code);

  LARGE_INTEGER frequency_{}, start_{};
  Cp850 cp850_;
  ConsoleScreen screen_;
  display::Display display_;
  std::vector<ComLine*> lines_;
  std::vector<std::uint8_t> typed_;
  // Keys typed while the note that the window is too small covers the
  // screen: dropped (they would act on windows nobody sees), with a beep.
  std::vector<std::uint8_t> unseen_;
  bool too_small_ = false;
  std::vector<HANDLE> handles_;
  WaitTimer timer_;
  bool started_ = false;
  bool reading_console_ = false;
  display::KeyLooks looks_;
  std::unique_ptr<Child> child_;  // from start_child to finish_child
  bool had_screen_ = false;       // the console was ours when the child started
  std::string said_at_exit_;  // written on standard error once the console is back
};

}  // namespace windows
