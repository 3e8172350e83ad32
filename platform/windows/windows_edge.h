// The Windows PC's edge: the real clock, the console as screen and keyboard
// (a screen buffer of the program's own, keys from ReadConsoleInputW), child
// programs started by their full paths (shell.h), and an exit that gives the
// console back with the last screen left in view.
//
// The edge owns its waiting: WaitForMultipleObjects over the console's input,
// the COM lines' reads and writes in progress, an event the console's control
// handler sets, and the next deadline (a high-resolution timer, wait_timer.h),
// so an idle program uses no CPU. A brief wait (the program's delay(1)
// loop) watches the console and the handler's event only every 16 ms, and
// no COM port's read: under wine each handle watched costs the wine server.
// Ctrl-C is a key (the console's processed input is off) and so is
// Ctrl-Break; closing the window, logging off and shutting down end the
// program from its main flow, with the console and the ports given back.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/edge.h"
#include "platform/host/screen.h"
#include "platform/windows/com_line.h"
#include "platform/windows/console.h"
#include "platform/windows/create_file.h"
#include "platform/windows/shell.h"
#include "platform/windows/wait_timer.h"

namespace windows {

// The Windows half of the PC's edge; the half both OSes share is
// host::HostEdge.
class WindowsEdge final : public host::HostEdge {
 public:
  WindowsEdge();
  // On another screen than the console (one that reads the screen and
  // types keys of its own).
  explicit WindowsEdge(std::unique_ptr<host::Screen> screen);
  ~WindowsEdge() override;

  // The COM lines whose events the waits watch; they live as long as the
  // machine, which goes before the edge.
  void watch(ComLine& line) { lines_.push_back(&line); }

  pc::Micros now() override;
  void charge(pc::Micros us) override;
  // Waits on the console, the control handler's event, its own lines'
  // handles and a child's process.
  void wait(pc::Micros deadline) override;

 private:
  // The child shares the console, in its own buffer and modes. The console
  // going away meanwhile ends this program at once; the child goes with it.
  bool run_child(const char* command) override;
  bool child_running() override;
  host::ChildEnd end_child() override;
  std::FILE* make_file(const char* name) override;
  bool commit_file(std::FILE* file) override;
  bool check_made_file(const char* name, std::string& kept, int& error) override;
  void check() override { check_ending(); }
  void taken() override;
  void given_back() override;
  void say_last(const std::string& line) override;
  // A window held open for the last line only where the end is no success.
  [[noreturn]] void exit_process(int code) override;

  void check_ending();
  // Waits for one of `handles` or `deadline`; gives what
  // WaitForMultipleObjects gives (the timer's handle goes last).
  DWORD wait_for(std::vector<HANDLE>& handles, pc::Micros deadline);
  void add_line_handles(std::vector<HANDLE>& handles, pc::Micros& until);

  LARGE_INTEGER frequency_{}, start_{};
  Console* console_;  // the screen, where it is the console; else null
  std::vector<ComLine*> lines_;
  std::vector<HANDLE> handles_;
  WaitTimer timer_{time_outs_as_fine()};
  CaptureFile capture_;           // the capture files made
  std::unique_ptr<Child> child_;  // from start_child to finish_child
};

}  // namespace windows
