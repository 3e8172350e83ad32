#include "platform/windows/console.h"

#include "platform/windows/keys.h"

namespace windows {

bool Console::read(pc::Micros now, host::ScreenEvents& events) {
  INPUT_RECORD records[64];
  // The input handle says whether input waits; the console itself (a call
  // to its driver) is read only when it does.
  const bool waiting = WaitForSingleObject(screen_.input(), 0) != WAIT_TIMEOUT;
  while (waiting) {
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(screen_.input(), &pending) || pending == 0) break;
    DWORD n = 0;
    if (!ReadConsoleInputW(screen_.input(), records, 64, &n) || n == 0) break;
    for (DWORD i = 0; i < n; ++i) {
      if (records[i].EventType == KEY_EVENT) {
        codes_.clear();
        translate_key(records[i].Event.KeyEvent, cp850_, codes_);
        events.typed(codes_);
      } else if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) {
        events.resized();
      }
    }
  }
  // conhost tells of a new buffer, not of the window alone made smaller
  // over the same buffer.
  if (screen_.size_changed(now)) events.resized();
  static constexpr std::uint8_t kCtrlC[] = {3};
  for (int b = breaks_.exchange(0); b > 0; --b) events.typed(kCtrlC);
  return true;
}

void Console::resume(bool) {
  screen_.resume();
  FlushConsoleInputBuffer(screen_.input());
  breaks_ = 0;
}

void Console::leave(const std::uint8_t* memory, host::Leaving) { screen_.leave_with(memory); }

}  // namespace windows
