// What the fault table's runs on the emulated PC share: the printer on COM1
// with a watch on the screen (so a row can say what the operator was told,
// even when a later window covers it), the record of a run that comes back
// from the child, and the reply the printer model gives to a command on its
// own, the reference for what the capture file must hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wire/device_line.h"
#include "platform/emulated/harness.h"
#include "platform/machine/machine.h"
#include "printer/fiscal_printer.h"

namespace faults {

using emulated::Result;
using emulated::Scenario;
using pc::Micros;

constexpr Micros kMs = 1'000;
constexpr Micros kSec = 1'000'000;
// How long the operator takes over a key: long enough for the screen to be
// looked at while the program waits for it.
constexpr Micros kHuman = 300 * kMs;

inline const std::string kFile = "leitmemf.txt";
inline const std::vector<std::uint8_t> kStatusRequest = {0x1B, 0x13};

// The printer model with a watch on the screen. Texts to look for are given
// up front; each time one of them appears on the screen (it was not there at
// the last look) the moment is noted. The screen is looked at whenever the
// line consults the printer, at most once per virtual millisecond: while
// bytes flow, and each time the program comes back from a wait (the keys of
// the rows come after a human pause, so a window that waits for one is seen).
class WatchedPrinter : public printer::FiscalPrinter {
 public:
  WatchedPrinter(printer::Faults faults, std::vector<std::string> texts)
      : FiscalPrinter(printer::FiscalMemory::sample(), std::move(faults)),
        texts_(std::move(texts)),
        seen_(texts_.size()),
        showing_(texts_.size(), false) {}

  // Bytes sent unasked from moment `at` on, as line noise would come: they go
  // out between the printer's own bytes, at the line's pace. With `every`,
  // one of them each `every`, over and over without end: another device on
  // the line that never pauses for long (a scale, a modem, a terminal).
  void unasked_at(Micros at, std::string bytes, Micros every = 0) {
    unasked_at_ = at;
    unasked_ = std::move(bytes);
    unasked_every_ = every;
  }
  // Every byte sent, the unasked ones included.
  std::uint64_t sent() const { return bytes_sent() + unasked_sent_; }

  // Called with the command bytes of each whole frame, as it arrives.
  std::function<void(const std::vector<std::uint8_t>&, std::size_t index)> on_frame;
  // Called with the count of bytes sent so far, after each byte.
  std::function<void(std::uint64_t sent)> on_sent;

  void receive(std::uint8_t byte, Micros now) override {
    look(now);
    const std::size_t before = frames().size();
    FiscalPrinter::receive(byte, now);
    if (frames().size() > before && on_frame) on_frame(frames().back(), before);
  }
  void pc_outputs(bool dtr, bool rts, Micros now) override {
    look(now);
    FiscalPrinter::pc_outputs(dtr, rts, now);
  }
  pc::ModemInputs pc_inputs(Micros now) const override {
    look(now);
    return FiscalPrinter::pc_inputs(now);
  }
  std::optional<std::uint8_t> next_byte(Micros now) override {
    look(now);
    if (unasked_left() && now >= unasked_at_) {
      if (unasked_every_ > 0) unasked_at_ = now + unasked_every_;
      return static_cast<std::uint8_t>(unasked_[unasked_sent_++ % unasked_.size()]);
    }
    const std::optional<std::uint8_t> byte = FiscalPrinter::next_byte(now);
    if (byte && on_sent) on_sent(sent());
    return byte;
  }
  Micros next_ready(Micros now) const override {
    look(now);
    const Micros own = FiscalPrinter::next_ready(now);
    if (unasked_left()) return std::min(own, std::max(now, unasked_at_));
    return own;
  }

  // For each text, the moments it appeared.
  const std::vector<std::vector<Micros>>& seen() const { return seen_; }

 private:
  void look(Micros now) const {
    if (looked_ && now < looked_at_ + kMs) return;
    looked_ = true;
    looked_at_ = now;
    const std::uint8_t* m = pc::machine().console().memory();
    std::string screen;
    screen.reserve(25 * 81);
    for (int i = 0; i < 2000; ++i) {
      screen.push_back(static_cast<char>(m[i * 2]));
      if (i % 80 == 79) screen.push_back('\n');
    }
    for (std::size_t t = 0; t < texts_.size(); ++t) {
      const bool now_showing = screen.find(texts_[t]) != std::string::npos;
      if (now_showing && !showing_[t]) seen_[t].push_back(now);
      showing_[t] = now_showing;
    }
  }

  bool unasked_left() const {
    return !unasked_.empty() && (unasked_every_ > 0 || unasked_sent_ < unasked_.size());
  }

  Micros unasked_at_ = 0;
  Micros unasked_every_ = 0;
  std::string unasked_;
  std::size_t unasked_sent_ = 0;
  std::vector<std::string> texts_;
  mutable std::vector<std::vector<Micros>> seen_;
  mutable std::vector<bool> showing_;
  mutable bool looked_ = false;
  mutable Micros looked_at_ = 0;
};

// What a run leaves behind besides its Result, carried back in
// Result::report: the bytes that reached the UART from the printer, the
// frames it took, the bytes the receive handler dropped, and the screen as
// it was when the editor was started.
struct Record {
  std::string delivered;
  std::vector<std::string> frames;
  std::uint64_t printer_sent = 0;
  std::uint64_t lost = 0;
  bool ring_empty = true;
  std::vector<std::vector<Micros>> seen;
  std::string editor_screen;  // 4000 bytes, or empty when the editor never ran

  std::string encode() const;
  static Record decode(const std::string& bytes);
};

// A run of the whole program with the watched printer on COM1.
struct RunSetup {
  printer::Faults faults;
  std::optional<std::uint64_t> size;
  emulated::KeyScript keys;
  std::vector<std::string> watch;  // texts whose appearances are counted
  std::function<void(const std::string& dir)> prepare;
  std::optional<std::uint64_t> file_size_limit;  // as Scenario's
  // Runs in the child before the program, with the printer in place.
  std::function<void(WatchedPrinter&)> arrange;
};

struct Outcome {
  Result result;
  Record record;
};

Outcome run(const RunSetup& setup);

// The bytes the printer model sends in answer to one command, on its own:
// healthy line, flow control never holding it.
std::string model_reply(const printer::Faults& faults, std::optional<std::uint64_t> size,
                        const std::vector<std::uint8_t>& command);

// The capture file that an executed command's reply gives: the bytes after
// ACK and the two status bytes up to the first 0x03, then 0x1A when there
// was one. `ended` tells which.
std::string capture_of(const std::string& reply, bool& ended);

// The screen (4000 bytes of character and attribute) as rows of text.
std::string screen_text(const std::string& memory);
std::string screen_text(const Result& r);
// `length` characters of row `row` from column `column` (both from 1).
std::string text_at(const std::string& memory, int column, int row, int length);

std::string hex(const std::string& bytes, std::size_t limit = 64);

// `part` is `whole` with bytes left out, never reordered.
::testing::AssertionResult ordered_subsequence(const std::string& part, const std::string& whole);

}  // namespace faults
