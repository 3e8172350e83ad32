#include "platform/windows/keys.h"

#include <algorithm>
#include <optional>

#include "platform/machine/keyboard.h"

namespace windows {
namespace {

// PC scan codes by virtual key, the same codes the Linux edge gives for the
// terminal's sequences of these keys.
using namespace pc::scan;
struct ExtendedKey {
  WORD virtual_key;
  std::uint8_t scan;
};
constexpr ExtendedKey kExtended[] = {
    {VK_UP, kUp},     {VK_DOWN, kDown},  {VK_LEFT, kLeft}, {VK_RIGHT, kRight}, {VK_HOME, kHome},
    {VK_END, kEnd},   {VK_PRIOR, kPgUp}, {VK_NEXT, kPgDn}, {VK_INSERT, kIns},  {VK_DELETE, kDel},
    {VK_F1, kF1},     {VK_F2, kF2},      {VK_F3, kF3},     {VK_F4, kF4},       {VK_F5, kF5},
    {VK_F6, kF6},     {VK_F7, kF7},      {VK_F8, kF8},     {VK_F9, kF9},       {VK_F10, kF10},
    {VK_F11, kF11},   {VK_F12, kF12},
};

// The codes of one press.
std::optional<std::vector<std::uint8_t>> codes_of(const KEY_EVENT_RECORD& key, const Cp850& cp850) {
  const WORD vk = key.wVirtualKeyCode;
  const bool shift = (key.dwControlKeyState & SHIFT_PRESSED) != 0;
  const wchar_t c = key.uChar.UnicodeChar;
  // The numeric keypad with Num Lock on gives digits: those are characters.
  const bool keypad_digit = (key.dwControlKeyState & ENHANCED_KEY) == 0 && c >= L'0' && c <= L'9';
  if (!keypad_digit) {
    for (const auto& e : kExtended)
      if (e.virtual_key == vk) return std::vector<std::uint8_t>{0, e.scan};
  }
  switch (vk) {
    case VK_ESCAPE: return std::vector<std::uint8_t>{27};
    case VK_RETURN: return std::vector<std::uint8_t>{13};
    case VK_BACK: return std::vector<std::uint8_t>{8};
    case VK_TAB: return shift ? std::vector<std::uint8_t>{0, kShiftTab} : std::vector<std::uint8_t>{9};
    // Ctrl-Break: the program's Ctrl-C, as the Linux edge has it.
    case VK_CANCEL: return std::vector<std::uint8_t>{3};
    default: break;
  }
  if (c == 0) return std::nullopt;  // Shift, Ctrl, Alt alone; a dead key
  if (c < 0x20) return std::vector<std::uint8_t>{static_cast<std::uint8_t>(c)};  // Ctrl-C is 3
  if (c == 0x7F) return std::vector<std::uint8_t>{8};
  if (auto byte = cp850.byte_of(c)) return std::vector<std::uint8_t>{*byte};
  return std::nullopt;  // a character CP850 lacks
}

}  // namespace

void translate_key(const KEY_EVENT_RECORD& key, const Cp850& cp850, std::vector<std::uint8_t>& out) {
  if (!key.bKeyDown) return;
  const auto codes = codes_of(key, cp850);
  if (!codes) return;
  for (WORD i = 0; i < std::max<WORD>(key.wRepeatCount, 1); ++i)
    out.insert(out.end(), codes->begin(), codes->end());
}

}  // namespace windows
