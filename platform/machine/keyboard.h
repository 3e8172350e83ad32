// The keyboard buffer: DOS key codes waiting to be read. An extended key
// (arrows, function keys…) is two codes, 0 and then its scan code, but one
// keystroke.
//
// Like the BIOS's buffer it holds 15 keystrokes; a key typed while it is full
// is dropped (the PC beeps), so keys typed far ahead, a paste say, cost
// nothing and never queue up for the program to wade through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pc {

// The PC's scan codes of the extended keys: what follows the 0 of such a
// key. Every edge gives these for the keys of its own keyboard.
namespace scan {
constexpr std::uint8_t kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D;
constexpr std::uint8_t kHome = 0x47, kEnd = 0x4F, kPgUp = 0x49, kPgDn = 0x51;
constexpr std::uint8_t kIns = 0x52, kDel = 0x53, kShiftTab = 0x0F;
constexpr std::uint8_t kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF4 = 0x3E, kF5 = 0x3F;
constexpr std::uint8_t kF6 = 0x40, kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44;
constexpr std::uint8_t kF11 = 0x85, kF12 = 0x86;

// Alt held with a key gives 0 and that key's Alt code. A key is named by the
// character it gives on the PC's (US) keyboard, shifted or not: Alt+Shift+1
// is Alt+1. The letter keys' codes are their own scan codes; the digits and
// - and = have codes of their own (Alt+1 is 0x78). Gives 0 for a character
// of no key with an Alt code: the space bar (the PC gives Alt+Space as a
// space) and the other punctuation keys, which the PC's keyboard service
// gives nothing for with Alt.
constexpr std::uint8_t alt(char c) {
  constexpr const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr std::uint8_t kRowStart[] = {0x10, 0x1E, 0x2C};
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r)
    for (int i = 0; kRows[r][i] != '\0'; ++i)
      if (kRows[r][i] == c) return static_cast<std::uint8_t>(kRowStart[r] + i);
  // The other keys, each by its plain and its shifted character.
  struct Key {
    char plain, shifted;
    std::uint8_t code;
  };
  constexpr Key kKeys[] = {
      {'1', '!', 0x78}, {'2', '@', 0x79}, {'3', '#', 0x7A}, {'4', '$', 0x7B},
      {'5', '%', 0x7C}, {'6', '^', 0x7D}, {'7', '&', 0x7E}, {'8', '*', 0x7F},
      {'9', '(', 0x80}, {'0', ')', 0x81}, {'-', '_', 0x82}, {'=', '+', 0x83},
  };
  for (const Key& k : kKeys)
    if (k.plain == c || k.shifted == c) return k.code;
  return 0;
}
}  // namespace scan

// One keystroke as a buffer holds it.
struct Keystroke {
  std::uint8_t code;  // the character, or the scan code of an extended key
  bool extended;
};

// Keystrokes in the order they were typed, at most `Capacity` of them; a
// keystroke that finds it full is dropped.
template <std::size_t Capacity>
class KeyRing {
 public:
  static constexpr std::size_t kKeystrokes = Capacity;

  // One keystroke; false when the buffer was full and it was dropped.
  bool push(std::uint8_t code) { return put({code, false}); }
  bool push_extended(std::uint8_t scan) { return put({scan, true}); }
  // Key codes as a keyboard gives them, 0 and the code after it being one
  // extended keystroke (a 0 with nothing after it is a keystroke of its
  // own), kept while fewer than `held` keystrokes wait. Gives how many
  // keystrokes were dropped.
  std::size_t type(std::span<const std::uint8_t> codes, std::size_t held = Capacity) {
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const bool extended = codes[i] == 0 && i + 1 < codes.size();
      const std::uint8_t code = extended ? codes[++i] : codes[i];
      if (count_ >= held || !put({code, extended})) ++dropped;
    }
    return dropped;
  }
  // Moves the keystrokes of `from` to this buffer as far as they fit (the
  // rest are dropped, and `from` is left empty); gives how many were dropped.
  // The second code of an extended key already half read from `from` stays
  // there.
  template <std::size_t M>
  std::size_t take_all(KeyRing<M>& from) {
    std::size_t dropped = 0;
    for (; from.count_ > 0; from.drop_front()) {
      if (!put(from.ring_[from.head_])) ++dropped;
    }
    return dropped;
  }
  // Moves the first keystroke of `from` here, where it fits: false when
  // `from` has none or this buffer is full (it then stays in `from`).
  template <std::size_t M>
  bool take_one(KeyRing<M>& from) {
    if (from.count_ == 0 || !put(from.ring_[from.head_])) return false;
    from.drop_front();
    return true;
  }

  bool empty() const { return count_ == 0 && !scan_due_; }
  // Keystrokes waiting (an extended key half read counts no more).
  std::size_t keystrokes() const { return count_; }
  // The codes waiting: a change in it shows that a key came.
  std::size_t size() const {
    std::size_t n = scan_due_ ? 1 : 0;
    for (std::size_t i = 0; i < count_; ++i) n += ring_[(head_ + i) % Capacity].extended ? 2 : 1;
    return n;
  }
  // The next code. An extended keystroke leaves the buffer with its 0; its
  // scan code follows on the next pop, as getch gives it.
  std::uint8_t pop() {
    if (scan_due_) {
      const std::uint8_t scan = *scan_due_;
      scan_due_.reset();
      return scan;
    }
    const Keystroke k = ring_[head_];
    drop_front();
    if (!k.extended) return k.code;
    scan_due_ = k.code;
    return 0;
  }

 private:
  template <std::size_t>
  friend class KeyRing;

  bool put(Keystroke k) {
    if (count_ == Capacity) return false;
    ring_[(head_ + count_) % Capacity] = k;
    ++count_;
    return true;
  }
  void drop_front() {
    head_ = (head_ + 1) % Capacity;
    --count_;
  }

  std::array<Keystroke, Capacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::optional<std::uint8_t> scan_due_;
};

// The PC's keyboard buffer: like the BIOS's it holds 15 keystrokes.
class KeyBuffer : public KeyRing<15> {};

}  // namespace pc
