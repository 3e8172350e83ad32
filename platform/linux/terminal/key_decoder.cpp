#include "platform/linux/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/machine/keyboard.h"

namespace linux_host {
namespace {

// What a key gives: a plain code, or 0 and a scan code.
struct Key {
  std::uint8_t code;
  bool extended;
};

constexpr Key plain(std::uint8_t c) { return {c, false}; }
constexpr Key scan(std::uint8_t s) { return {s, true}; }

constexpr std::uint8_t kEsc = 0x1B;

// PC scan codes of the keys terminals send as sequences.
using namespace pc::scan;

// Single bytes below 0x80. Control keys are their own codes (Ctrl-C is 3,
// Tab 9) but for the ones terminals disagree on: Backspace comes as DEL or
// ^H and is 8 on the PC; Enter comes as CR or LF and is 13. NUL (Ctrl-Space,
// Ctrl-@) is the PC's extended code 3.
constexpr std::array<Key, 128> kAscii = [] {
  std::array<Key, 128> t{};
  for (int i = 0; i < 128; ++i) t[i] = plain(static_cast<std::uint8_t>(i));
  t[0x00] = scan(0x03);
  t[0x0A] = plain(13);
  t[0x7F] = plain(8);
  return t;
}();

struct FinalKey {
  char final;
  Key key;
};

// "ESC [ <final>", with modifiers ("ESC [ 1 ; 5 A") ignored.
constexpr FinalKey kCsiLetters[] = {
    {'A', scan(kUp)},   {'B', scan(kDown)}, {'C', scan(kRight)}, {'D', scan(kLeft)},
    {'H', scan(kHome)}, {'F', scan(kEnd)},  {'P', scan(kF1)},    {'Q', scan(kF2)},
    {'R', scan(kF3)},   {'S', scan(kF4)},   {'Z', scan(kShiftTab)},
};

// "ESC O <final>": cursor keys in application mode, F1-F4, the keypad.
constexpr FinalKey kSs3Letters[] = {
    {'A', scan(kUp)},   {'B', scan(kDown)}, {'C', scan(kRight)}, {'D', scan(kLeft)},
    {'H', scan(kHome)}, {'F', scan(kEnd)},  {'P', scan(kF1)},    {'Q', scan(kF2)},
    {'R', scan(kF3)},   {'S', scan(kF4)},   {'M', plain(13)},    {'j', plain('*')},
    {'k', plain('+')},  {'l', plain(',')},  {'m', plain('-')},   {'n', plain('.')},
    {'o', plain('/')},  {'p', plain('0')},  {'q', plain('1')},   {'r', plain('2')},
    {'s', plain('3')},  {'t', plain('4')},  {'u', plain('5')},   {'v', plain('6')},
    {'w', plain('7')},  {'x', plain('8')},  {'y', plain('9')},
};

// "ESC [ <number> ~" (VT220 editing keys and function keys; 7 and 8 are
// rxvt's Home and End).
struct NumberKey {
  int number;
  Key key;
};
constexpr NumberKey kCsiNumbers[] = {
    {1, scan(kHome)}, {2, scan(kIns)},  {3, scan(kDel)},  {4, scan(kEnd)},   {5, scan(kPgUp)},
    {6, scan(kPgDn)}, {7, scan(kHome)}, {8, scan(kEnd)},  {11, scan(kF1)},   {12, scan(kF2)},
    {13, scan(kF3)},  {14, scan(kF4)},  {15, scan(kF5)},  {17, scan(kF6)},   {18, scan(kF7)},
    {19, scan(kF8)},  {20, scan(kF9)},  {21, scan(kF10)}, {23, scan(kF11)},  {24, scan(kF12)},
};

// "ESC [ [ <letter>": the Linux console's F1-F5.
constexpr FinalKey kLinuxFunctions[] = {
    {'A', scan(kF1)}, {'B', scan(kF2)}, {'C', scan(kF3)}, {'D', scan(kF4)}, {'E', scan(kF5)},
};

template <class Table>
std::optional<Key> find_final(const Table& table, std::uint8_t final) {
  auto it = std::find_if(std::begin(table), std::end(table),
                         [final](const FinalKey& k) { return k.final == static_cast<char>(final); });
  if (it == std::end(table)) return std::nullopt;
  return it->key;
}

void emit(Key key, std::vector<std::uint8_t>& out) {
  if (key.extended) out.push_back(0);
  out.push_back(key.code);
}

// Alt with the key of a printable character: its Alt code; Alt+Space is a
// space, as on the PC, and a key the PC has no Alt code for gives nothing.
void emit_alt(std::uint8_t c, std::vector<std::uint8_t>& out) {
  if (const std::uint8_t code = pc::scan::alt(static_cast<char>(c)); code != 0) {
    emit(scan(code), out);
  } else if (c == ' ') {
    emit(plain(' '), out);
  }
}

// The first parameter of a CSI sequence: digits up to ';'. Gives -1 for
// none and -2 for a parameter that is not a plain number (private markers
// such as '<' or '?', intermediates): such a sequence is no key.
int first_parameter(const std::string& params) {
  std::size_t end = params.find(';');
  std::string first = params.substr(0, end);
  if (first.empty()) return -1;
  int n = 0;
  for (char c : first) {
    if (c < '0' || c > '9' || n > 1000) return -2;
    n = n * 10 + (c - '0');
  }
  // What follows the first parameter may only be further numbers (modifiers).
  for (std::size_t i = end; i < params.size(); ++i) {
    char c = params[i];
    if (c != ';' && (c < '0' || c > '9')) return -2;
  }
  return n;
}

constexpr std::size_t kMaxParams = 16;  // longer than any key's sequence

}  // namespace

void KeyDecoder::start_escape(pc::Micros now) {
  state_ = State::kEscape;
  started_ = now;
}

void KeyDecoder::feed(std::span<const std::uint8_t> bytes, pc::Micros now,
                      std::vector<std::uint8_t>& out) {
  for (std::uint8_t b : bytes) {
    switch (state_) {
      case State::kGround:
        take(b, now, out);
        break;

      case State::kEscape:
        if (b == '[' || b == 'O') {
          state_ = b == '[' ? State::kCsi : State::kSs3;
          params_.clear();
          overlong_ = false;
          alt_read_ = b == 'O' && now == started_;
        } else if (now == started_ && b >= 0x20 && b < 0x7F) {
          // Alt held with a key: terminals send ESC and the key at once.
          state_ = State::kGround;
          emit_alt(b, out);
        } else {
          // The ESC was a key of its own, typed before this byte.
          out.push_back(kEsc);
          state_ = State::kGround;
          take(b, now, out);
        }
        break;

      case State::kCsi:
        if (params_.empty() && !overlong_ && b == '[') {
          state_ = State::kLinuxFunction;
        } else if (b >= 0x20 && b <= 0x3F) {
          if (params_.size() < kMaxParams) {
            params_ += static_cast<char>(b);
          } else {
            overlong_ = true;
          }
        } else if (b == 'M' && params_.empty() && !overlong_) {
          // An X10 mouse report: button, column and row follow as raw
          // bytes, any of which may look like a key.
          state_ = State::kMouse;
          mouse_left_ = 3;
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = State::kGround;
          if (!overlong_) csi_final(b, out);
        } else {
          // A control byte or a non-ASCII byte cuts the sequence short: drop
          // what came so far and take the byte as it is.
          state_ = State::kGround;
          take(b, now, out);
        }
        break;

      case State::kSs3:
        if ((b >= '0' && b <= '9') || b == ';') {
          if (params_.size() < kMaxParams) params_ += static_cast<char>(b);
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = State::kGround;
          ss3_final(b, out);
        } else {
          state_ = State::kGround;
          take(b, now, out);
        }
        break;

      case State::kMouse:
        if (--mouse_left_ == 0) state_ = State::kGround;
        break;

      case State::kLinuxFunction:
        state_ = State::kGround;
        if (auto key = find_final(kLinuxFunctions, b)) emit(*key, out);
        break;

      case State::kUtf8:
        if ((b & 0xC0) == 0x80) {
          code_point_ = (code_point_ << 6) | (b & 0x3F);
          if (--utf8_left_ == 0) {
            state_ = State::kGround;
            if (code_point_ >= 0xA0) {
              if (auto byte = cp850_.byte_of(code_point_)) out.push_back(*byte);
            }
          }
        } else {
          // A broken character: drop it and take the byte afresh.
          state_ = State::kGround;
          take(b, now, out);
        }
        break;
    }
  }
}

void KeyDecoder::take(std::uint8_t b, pc::Micros now, std::vector<std::uint8_t>& out) {
  if (b == kEsc) {
    start_escape(now);
    return;
  }
  if (b < 0x80) {
    emit(kAscii[b], out);
    return;
  }
  // The lead byte of a UTF-8 character tells its length; a stray
  // continuation byte or an invalid lead is dropped.
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_left_ = 1;
    code_point_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_left_ = 2;
    code_point_ = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_left_ = 3;
    code_point_ = b & 0x07;
  } else {
    return;
  }
  state_ = State::kUtf8;
  started_ = now;
}

void KeyDecoder::csi_final(std::uint8_t final, std::vector<std::uint8_t>& out) {
  const int first = first_parameter(params_);
  if (first == -2) return;
  if (final == '~') {
    auto it = std::find_if(std::begin(kCsiNumbers), std::end(kCsiNumbers),
                           [first](const NumberKey& k) { return k.number == first; });
    if (it != std::end(kCsiNumbers)) emit(it->key, out);
    return;
  }
  // A letter key carries no number, or 1 when modifiers follow.
  if (first != -1 && first != 1) return;
  if (auto key = find_final(kCsiLetters, final)) emit(*key, out);
}

void KeyDecoder::ss3_final(std::uint8_t final, std::vector<std::uint8_t>& out) {
  if (auto key = find_final(kSs3Letters, final)) emit(*key, out);
}

pc::Micros KeyDecoder::deadline() const {
  if (state_ == State::kGround) return pc::kNever;
  return started_ + kEscapeTimeout;
}

void KeyDecoder::expire(pc::Micros now, std::vector<std::uint8_t>& out) {
  if (state_ == State::kGround || now < deadline()) return;
  if (state_ == State::kEscape) out.push_back(kEsc);
  // "ESC O" and nothing after, read at once: Alt with Shift and O, whose
  // ESC and key begin the SS3 sequences. ("ESC [" alone is Alt with [, for
  // which the PC has no code.)
  if (state_ == State::kSs3 && params_.empty() && alt_read_) emit_alt('O', out);
  state_ = State::kGround;
}

}  // namespace linux_host

