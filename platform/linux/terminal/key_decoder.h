// The terminal's bytes as the PC's keyboard: DOS key codes, an extended key
// (arrows, Home, function keys…) being 0 and then its PC scan code.
//
// The terminal sends ESC alone for the Escape key and ESC-prefixed sequences
// for the other keys (CSI "ESC [" and SS3 "ESC O" forms of xterm, VT220 and
// the Linux console). A lone ESC is told from the start of a sequence by a
// short pause; a sequence that is not a key is dropped whole, so it never
// turns into stray keys. So is a mouse report that a terminal left in a mouse
// mode sends: "ESC [ M" and its three raw bytes, and the SGR form
// "ESC [ < b ; x ; y M" (or m). Printable characters come in UTF-8 and become their
// CP850 bytes; a character CP850 lacks is dropped.
//
// Alt held with a key comes as ESC and the key's character, written at once:
// an ESC followed in the same read by a printable ASCII character is Alt with
// that key, the PC's 0 and Alt code (pc::scan::alt). An ESC with a pause
// before the next byte stays the Escape key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/host/cp850.h"
#include "platform/machine/time.h"

namespace linux_host {

class KeyDecoder {
 public:
  // How long an ESC waits for the rest of a sequence before it counts as the
  // Escape key (or an unfinished sequence is dropped).
  static constexpr pc::Micros kEscapeTimeout = 25'000;

  explicit KeyDecoder(const host::Cp850& cp850) : cp850_(cp850) {}

  // Decodes bytes that the terminal sent, read at `now`, and appends the key
  // codes. A sequence may be split over several calls; bytes given with the
  // same `now` are one read, however many calls they take.
  void feed(std::span<const std::uint8_t> bytes, pc::Micros now, std::vector<std::uint8_t>& out);
  // While an ESC or an unfinished sequence waits for more: the moment it
  // settles; else kNever.
  pc::Micros deadline() const;
  // Settles what has waited until its deadline: a lone ESC is the Escape key,
  // the rest of an unfinished sequence is dropped. The caller reads all that
  // the terminal has first, so that a sequence whose tail is already there
  // is not cut.
  void expire(pc::Micros now, std::vector<std::uint8_t>& out);

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction, kMouse, kUtf8 };

  // A byte outside any sequence.
  void take(std::uint8_t byte, pc::Micros now, std::vector<std::uint8_t>& out);
  void csi_final(std::uint8_t final, std::vector<std::uint8_t>& out);
  void ss3_final(std::uint8_t final, std::vector<std::uint8_t>& out);
  void start_escape(pc::Micros now);

  const host::Cp850& cp850_;
  State state_ = State::kGround;
  pc::Micros started_ = 0;  // when the pending ESC or UTF-8 sequence began
  std::string params_;      // CSI/SS3 parameter and intermediate bytes
  bool overlong_ = false;   // the parameters ran past any key's length
  bool alt_read_ = false;   // the SS3 sequence's ESC and its 'O' came in one read
  char32_t code_point_ = 0;
  int utf8_left_ = 0;
  int mouse_left_ = 0;  // raw bytes of an X10 mouse report still to come
};

}  // namespace linux_host
