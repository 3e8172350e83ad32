// The console's key events as the PC's keyboard: characters as their CP850
// bytes, an extended key (arrows, Home, function keys...) as 0 and then its
// PC scan code. Keys are told by their virtual key code first: wine gives
// ESC with character 0, and a console gives the editing keys with whatever
// character the keyboard layout has.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/host/cp850.h"

namespace windows {

// Appends the codes of one input record (a key going down, repeated as often
// as it says); other records and keys going up give nothing, but for the
// character Alt and the keypad composed, which comes as Alt goes up. Alt
// with a key (not AltGr: right Alt with Ctrl) gives the PC's Alt code.
void translate_key(const KEY_EVENT_RECORD& key, const host::Cp850& cp850, std::vector<std::uint8_t>& out);

}  // namespace windows
