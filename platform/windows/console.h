// The console as the host core's screen (platform/host/screen.h): the
// program's own screen buffer (screen_buffer.h), keys from its input
// records by virtual key code (keys.h), and Ctrl-Break, which the console
// gives its control handler, as key 3.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/host/screen.h"
#include "platform/windows/screen_buffer.h"
#include "platform/host/cp850.h"

namespace windows {

class Console final : public host::Screen {
 public:
  // `breaks` counts the Ctrl-Breaks the control handler saw.
  explicit Console(std::atomic<int>& breaks) : screen_(cp850_), breaks_(breaks) {}

  // Its input handle is signalled while input waits there: the edge's wait
  // watches it, and the console (a call to its driver, under wine a process
  // of its own) is read only when it says so.
  std::optional<host::Source> input_source() const override {
    return host::Source{.os = reinterpret_cast<std::intptr_t>(screen_.input())};
  }
  // Whether the window's size is not what it was, where a look is due at
  // `now` (a wait that found no input reads nothing else).
  bool size_changed(pc::Micros now) { return screen_.size_changed(now); }

  void start() override { screen_.start(); }
  bool active() const override { return screen_.active(); }
  void update_size() override { screen_.update_size(); }
  bool fits() const override { return screen_.fits(); }
  void show_too_small() override { screen_.show_too_small(); }
  // Every draw writes the rows it changes over the program's own buffer.
  void clear() override {}
  void ring_bell() override { screen_.ring_bell(); }

  void put(int row, int column, std::uint8_t character, std::uint8_t attribute) override {
    screen_.put(row, column, character, attribute);
  }
  void place_cursor(int row, int column) override { screen_.place_cursor(row, column); }
  void flush() override { screen_.flush(); }

  bool read(pc::Micros now, host::ScreenEvents& events) override;

  void suspend() override { screen_.suspend(); }
  // Keys typed for the child are not the program's.
  void resume(bool child_killed) override;
  // The console's own buffer, with the last screen below what it showed.
  void leave(const std::uint8_t* memory, host::Leaving how) override;

 private:
  host::Cp850 cp850_;
  ScreenBuffer screen_;
  std::atomic<int>& breaks_;
  std::vector<std::uint8_t> codes_;  // of one key record
};

}  // namespace windows
