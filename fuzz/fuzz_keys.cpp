// The Linux terminal's key decoder under arbitrary terminal bytes, split
// into reads at arbitrary points and with arbitrary pauses, driven the way
// the Linux edge drives it (read what the terminal has, then settle what
// has waited until its deadline). It must only ever give DOS key codes that
// a PC keyboard gives, hold only a small, fixed amount while it waits for
// the rest of a sequence, settle everything once its deadline has passed,
// and give the same keys however the same bytes were cut into reads.
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "platform/host/cp850.h"
#include "platform/linux/terminal/key_decoder.h"
#include "platform/machine/keyboard.h"

namespace {

constexpr const char* kTarget = "fuzz_keys";

// --- what the decoder keeps on the heap ---------------------------------------
// Only allocations made while `counting` is set (inside the decoder's own
// calls) count; the output vectors are reserved beforehand.
bool counting = false;
long long live_bytes = 0;

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (counting) live_bytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  if (counting) live_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

// More than any key's sequence needs, far less than an input can send.
constexpr long long kMaxHeld = 256;

// --- what a PC keyboard can give ---------------------------------------------------
// The scan codes that follow a 0: Ctrl-@, the cursor and editing keys,
// Shift-Tab, F1 to F12, and Alt with a printable key.
bool known_scan(std::uint8_t s) {
  static constexpr std::uint8_t kScans[] = {0x03, 0x0F, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42,
                                            0x43, 0x44, 0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51,
                                            0x52, 0x53, 0x85, 0x86};
  if (std::find(std::begin(kScans), std::end(kScans), s) != std::end(kScans)) return true;
  for (int c = 0x20; c < 0x7F; ++c)
    if (pc::scan::alt(static_cast<char>(c)) == s) return true;
  return false;
}

// A plain code: a control key, printable ASCII, or a CP850 character. LF
// and DEL never reach the PC (they are Enter and Backspace), nor does a
// bare 0.
bool plain_code(std::uint8_t c) { return c != 0 && c != 0x0A && c != 0x7F; }

// `codes` is a whole number of keys: every 0 is followed by a known scan code.
void check_codes(std::span<const std::uint8_t> codes, const char* where) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == 0) {
      if (i + 1 == codes.size()) fuzz::violated(kTarget, "%s gave a 0 with no scan code after it", where);
      if (!known_scan(codes[i + 1]))
        fuzz::violated(kTarget, "%s gave the unknown extended key 0 %02X", where, codes[i + 1]);
      ++i;
    } else if (!plain_code(codes[i])) {
      fuzz::violated(kTarget, "%s gave the impossible key code %02X", where, codes[i]);
    }
  }
}

const host::Cp850& cp850() {
  static const host::Cp850 table;
  return table;
}

// One decoder as the Linux edge drives it, every call checked.
class Driven {
 public:
  Driven() : decoder_(cp850()) {}

  // What the terminal had at `now`, read in pieces (the edge reads until
  // nothing is left, and only then settles).
  void read(const std::vector<std::span<const std::uint8_t>>& pieces, pc::Micros now) {
    // The edge sleeps no longer than the decoder's deadline: when it passed
    // before these bytes came, the edge woke then and settled it.
    if (decoder_.deadline() < now) settle(decoder_.deadline());
    // At most three codes a byte: a pending ESC, then a 0 and a scan code.
    for (std::span<const std::uint8_t> piece : pieces)
      call(piece.size() * 3, "feed", [&](std::vector<std::uint8_t>& out) { decoder_.feed(piece, now, out); });
    // A settle before the deadline must leave a waiting sequence alone.
    if (decoder_.deadline() != pc::kNever && decoder_.deadline() > now) {
      const pc::Micros before = decoder_.deadline();
      call(0, "an early expire", [&](std::vector<std::uint8_t>& out) { decoder_.expire(now, out); });
      if (decoder_.deadline() != before) fuzz::violated(kTarget, "an expire before the deadline moved it");
    }
    if (decoder_.deadline() <= now) settle(now);
    const pc::Micros due = decoder_.deadline();
    if (due != pc::kNever && (due <= now || due > now + linux_host::KeyDecoder::kEscapeTimeout))
      fuzz::violated(kTarget, "after a read at %llu the decoder waits until %llu",
                     static_cast<unsigned long long>(now), static_cast<unsigned long long>(due));
  }

  // The deadline has come: what waited is settled.
  void settle(pc::Micros now) {
    // An ESC, or the 0 and Alt code of an "ESC O" left alone.
    call(2, "expire", [&](std::vector<std::uint8_t>& out) { decoder_.expire(now, out); });
    if (decoder_.deadline() != pc::kNever)
      fuzz::violated(kTarget, "expire at %llu, at or after the deadline, left the decoder waiting",
                     static_cast<unsigned long long>(now));
  }

  void finish(pc::Micros now) {
    if (decoder_.deadline() != pc::kNever) settle(std::max(now, decoder_.deadline()));
  }

  const std::vector<std::uint8_t>& keys() const { return keys_; }

 private:
  // One call of the decoder: its output is whole keys, at most `most` codes.
  template <class F>
  void call(std::size_t most, const char* what, F&& f) {
    std::vector<std::uint8_t> out;
    out.reserve(most + 16);
    counting = true;
    f(out);
    counting = false;
    if (out.size() > most) fuzz::violated(kTarget, "%s gave %zu codes, more than %zu", what, out.size(), most);
    check_codes(out, what);
    if (live_bytes > kMaxHeld) fuzz::violated(kTarget, "the decoder holds %lld bytes of heap", live_bytes);
    keys_.insert(keys_.end(), out.begin(), out.end());
  }

  linux_host::KeyDecoder decoder_;
  std::vector<std::uint8_t> keys_;
};

// Pauses between reads, around the decoder's 25 ms on both sides.
constexpr pc::Micros kGaps[8] = {0, 1, 1'000, 10'000, 24'999, 25'000, 25'001, 2'000'000};

}  // namespace

// Every plain form of new and delete goes through the count (the aligned
// ones, which nothing here uses, stay the library's own).
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

// Each read: one byte (its pause, its length up to 31), then its bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  live_bytes = 0;
  {
    Driven whole;     // each read in one piece
    Driven bytewise;  // the same reads, one byte a piece
    pc::Micros now = 1'000'000;
    while (!in.empty()) {
      const std::uint8_t head = in.byte();
      now += kGaps[head & 7];
      const std::vector<std::uint8_t> bytes = in.bytes(head >> 3);
      const std::span<const std::uint8_t> all(bytes);
      whole.read({all}, now);
      std::vector<std::span<const std::uint8_t>> singles;
      for (std::size_t i = 0; i < all.size(); ++i) singles.push_back(all.subspan(i, 1));
      bytewise.read(singles, now);
    }
    whole.finish(now);
    bytewise.finish(now);
    if (whole.keys() != bytewise.keys())
      fuzz::violated(kTarget, "the same bytes cut differently gave different keys:\n  whole reads: %s\n  bytewise:    %s",
                     fuzz::hex(whole.keys()).c_str(), fuzz::hex(bytewise.keys()).c_str());
  }
  return 0;
}
