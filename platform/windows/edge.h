// The Windows PC's edge: the real clock, the console as screen and keyboard
// (a screen buffer of the program's own, keys from ReadConsoleInputW), child
// programs started by their full paths (child.h), and an exit that gives the
// console back with the last screen left in view.
//
// Its waits (host::HostEdge::wait) are WaitForMultipleObjects over the
// console's input, the COM lines' reads and writes in progress, an event the
// console's control handler sets, and the next deadline (a high-resolution
// timer, wait_timer.h), so an idle program uses no CPU. A brief wait (the
// program's delay(1) loop) watches the console and the handler's event only
// every 16 ms, and no COM port's read: under wine each handle watched costs
// the wine server.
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
#include "platform/windows/console.h"
#include "platform/windows/capture_file.h"
#include "platform/windows/child.h"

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

  pc::Micros now() override;
  void charge(pc::Micros us) override;

 private:
  // On the console it made.
  explicit WindowsEdge(Console* console);
  WindowsEdge(std::unique_ptr<host::Screen> screen, Console* console);

  // The child shares the console, in its own buffer and modes. The console
  // going away meanwhile ends this program at once; the child goes with it.
  bool run_child(const char* command) override;
  bool child_running() override;
  host::ChildEnd end_child() override;
  void check() override { check_ending(); }
  // The console's window is looked at in every wait that reads the console,
  // at most every SizeLooks::kEvery, and where a wait found no input.
  pc::Micros wait_limit(pc::Micros t, pc::Micros until) override;
  void keys_quiet(pc::Micros now) override;
  // The control handler's event (left out of a brief wait that leaves the
  // console out) and a child's process.
  void add_sources(host::WaitSet& set, const WaitPlan& plan) override;
  void after_wait(const host::WaitSet&, host::Woke) override { check_ending(); }
  void taken() override;
  void given_back() override;
  void say_last(const std::string& line) override;
  // A window held open for the last line only where the end is no success.
  [[noreturn]] void exit_process(int code) override;

  void check_ending();

  LARGE_INTEGER frequency_{}, start_{};
  Console* console_;  // the screen, where it is the console it made; else null
  std::unique_ptr<Child> child_;  // from start_child to finish_child
};

}  // namespace windows
