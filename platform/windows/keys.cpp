#include "platform/windows/keys.h"

#include <algorithm>
#include <optional>

namespace windows {
namespace {

// PC scan codes by virtual key, the same codes the Linux edge gives for the
// terminal's sequences of these keys.
struct ExtendedKey {
  WORD virtual_key;
  std::uint8_t scan;
};
constexpr ExtendedKey kExtended[] = {
    {VK_UP, 0x48},     {VK_DOWN, 0x50},  {VK_LEFT, 0x4B},  {VK_RIGHT, 0x4D}, {VK_HOME, 0x47},
    {VK_END, 0x4F},    {VK_PRIOR, 0x49}, {VK_NEXT, 0x51},  {VK_INSERT, 0x52}, {VK_DELETE, 0x53},
    {VK_F1, 0x3B},     {VK_F2, 0x3C},    {VK_F3, 0x3D},    {VK_F4, 0x3E},    {VK_F5, 0x3F},
    {VK_F6, 0x40},     {VK_F7, 0x41},    {VK_F8, 0x42},    {VK_F9, 0x43},    {VK_F10, 0x44},
    {VK_F11, 0x85},    {VK_F12, 0x86},
};
constexpr std::uint8_t kShiftTab = 0x0F;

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
