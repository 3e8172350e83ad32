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

// The character a key with an Alt code gives on the PC's (US) keyboard: the
// name pc::scan::alt takes. 0 for the others.
char us_character(WORD vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return static_cast<char>(vk);
  if (vk == VK_OEM_MINUS) return '-';
  if (vk == VK_OEM_PLUS) return '=';
  return 0;
}

// The numeric keypad's keys, which Alt composes characters with: its digits,
// or with Num Lock off its editing keys (those not on the grey block).
bool keypad_key(WORD vk, DWORD state) {
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return true;
  if ((state & ENHANCED_KEY) != 0) return false;
  switch (vk) {
    case VK_INSERT: case VK_END: case VK_DOWN: case VK_NEXT: case VK_LEFT:
    case VK_CLEAR: case VK_RIGHT: case VK_HOME: case VK_UP: case VK_PRIOR:
      return true;
    default:
      return false;
  }
}

// Alt held, and not as AltGr (which the console gives as right Alt with
// Ctrl, and which types the layout's third characters).
bool alt_alone(DWORD state) {
  if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) == 0) return false;
  const bool altgr = (state & RIGHT_ALT_PRESSED) != 0 && (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  return !altgr;
}

std::optional<std::vector<std::uint8_t>> character(wchar_t c, const host::Cp850& cp850) {
  if (c == 0) return std::nullopt;  // Shift, Ctrl, Alt alone; a dead key
  if (c < 0x20) return std::vector<std::uint8_t>{static_cast<std::uint8_t>(c)};  // Ctrl-C is 3
  if (c == 0x7F) return std::vector<std::uint8_t>{8};
  if (auto byte = cp850.byte_of(c)) return std::vector<std::uint8_t>{*byte};
  return std::nullopt;  // a character CP850 lacks
}

// The codes of one press.
std::optional<std::vector<std::uint8_t>> codes_of(const KEY_EVENT_RECORD& key, const host::Cp850& cp850) {
  const WORD vk = key.wVirtualKeyCode;
  const DWORD state = key.dwControlKeyState;
  const bool shift = (state & SHIFT_PRESSED) != 0;
  const wchar_t c = key.uChar.UnicodeChar;
  if (alt_alone(state)) {
    // Alt with a key is one of the PC's extended keys; Alt with the keypad
    // composes a character, which comes when Alt goes up.
    if (const std::uint8_t code = alt(us_character(vk)); code != 0) return std::vector<std::uint8_t>{0, code};
    if (keypad_key(vk, state)) return std::nullopt;
    // A punctuation key the PC has no Alt code for gives nothing; Alt+Space
    // is a space, as on the PC.
    if (c > L' ' && c < 0x7F) return std::nullopt;
  }
  // The numeric keypad with Num Lock on gives digits: those are characters.
  const bool keypad_digit = (state & ENHANCED_KEY) == 0 && c >= L'0' && c <= L'9';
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
  return character(c, cp850);
}

}  // namespace

void translate_key(const KEY_EVENT_RECORD& key, const host::Cp850& cp850, std::vector<std::uint8_t>& out) {
  if (!key.bKeyDown) {
    // A character composed on the keypad with Alt comes as Alt goes up.
    if (key.wVirtualKeyCode == VK_MENU) {
      if (const auto codes = character(key.uChar.UnicodeChar, cp850)) out.insert(out.end(), codes->begin(), codes->end());
    }
    return;
  }
  const auto codes = codes_of(key, cp850);
  if (!codes) return;
  for (WORD i = 0; i < std::max<WORD>(key.wRepeatCount, 1); ++i)
    out.insert(out.end(), codes->begin(), codes->end());
}

}  // namespace windows
