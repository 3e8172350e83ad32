// The user's terminal as the host core's screen (platform/host/screen.h):
// drawn through curses, keys read raw from standard input and decoded, and
// given back with the termios it had and the last screen in view.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/host/screen.h"
#include "platform/host/cp850.h"
#include "platform/linux/terminal/curses_screen.h"
#include "platform/linux/terminal/key_decoder.h"

namespace linux_host {

class Terminal final : public host::Screen {
 public:
  Terminal();

  // The descriptor its keys come on, for the edge's wait to watch.
  static int input();
  std::optional<host::Source> input_source() const override { return host::Source{.os = input()}; }

  void start() override;
  bool active() const override { return screen_.active(); }
  void update_size() override { screen_.update_size(); }
  bool fits() const override { return screen_.fits(); }
  void show_too_small() override { screen_.show_too_small(); }
  void clear() override { screen_.clear(); }
  void ring_bell() override { screen_.ring_bell(); }

  void put(int row, int column, std::uint8_t character, std::uint8_t attribute) override {
    screen_.put(row, column, character, attribute);
  }
  void place_cursor(int row, int column) override { screen_.place_cursor(row, column); }
  void flush() override { screen_.flush(); }

  bool read(pc::Micros now, host::ScreenEvents& events) override;
  pc::Micros keys_due() const override { return decoder_.deadline(); }
  void settle(pc::Micros now, host::ScreenEvents& events) override;

  void suspend() override;
  void resume(bool child_killed) override;
  void leave(const std::uint8_t* memory, host::Leaving how) override;

 private:
  host::Cp850 cp850_;
  KeyDecoder decoder_;
  CursesScreen screen_;
  std::vector<std::uint8_t> decoded_;  // the codes of one read
};

}  // namespace linux_host
