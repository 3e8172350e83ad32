// What the scenario tests of the system share: the devices a run attaches,
// kept where the report can reach them, a peer that photographs the screen,
// and the screen and the wire as text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wire/device_line.h"
#include "platform/emulated/harness.h"
#include "platform/emulated/scripted_peer.h"
#include "platform/machine/machine.h"
#include "printer/fiscal_printer.h"

namespace systest {

using emulated::Result;
using emulated::Scenario;
using emulated::ScriptedPeer;
using pc::Micros;

constexpr Micros kMs = 1'000;
constexpr Micros kSec = 1'000'000;

// The status request as the printer detection sends it.
inline const std::vector<std::uint8_t> kStatusRequest = {0x02, 0x04, 0x00, 0x1B, 0x13, 0x2E, 0x00};

// The lines a run attaches, filled in by `setup` and read by `report`; both
// run in the child, so the pointers are the child's.
struct Lines {
  wire::DeviceLine* line[4] = {};
  template <class D>
  D& attach(pc::Machine& m, int com, std::unique_ptr<D> device,
            wire::DeviceLine::Full full = wire::DeviceLine::Full::held) {
    D& d = *device;
    auto l = std::make_unique<wire::DeviceLine>(std::move(device), full);
    line[com] = l.get();
    m.attach(com, std::move(l));
    return d;
  }
  template <class D>
  D& device(int com) {
    return static_cast<D&>(line[com]->device());
  }
};

// A scripted peer that also photographs the screen at given moments of the
// run (the first time the line looks at it at or after each), so that a test
// can see a window that is gone by the end.
class ProbePeer : public ScriptedPeer {
 public:
  explicit ProbePeer(std::vector<Micros> moments,
                     pc::ModemInputs inputs = {.cts = true, .dsr = true, .ri = false, .dcd = true})
      : ScriptedPeer(inputs), moments_(std::move(moments)) {}
  pc::ModemInputs pc_inputs(Micros now) const override {
    look(now);
    return ScriptedPeer::pc_inputs(now);
  }
  Micros next_ready(Micros now) const override {
    look(now);
    Micros next = ScriptedPeer::next_ready(now);
    if (shots_.size() < moments_.size() && moments_[shots_.size()] < next) next = std::max(now, moments_[shots_.size()]);
    return next;
  }
  std::optional<std::uint8_t> next_byte(Micros now) override {
    look(now);
    return ScriptedPeer::next_byte(now);
  }
  // Row `row` (from 1), columns `column` to `column + length - 1`, of shot `i`.
  std::string text(std::size_t i, int column, int row, int length) const {
    std::string t;
    if (i >= shots_.size()) return "(no shot " + std::to_string(i) + ")";
    for (int c = column; c < column + length; ++c) t.push_back(static_cast<char>(shots_[i][((row - 1) * 80 + c - 1) * 2]));
    return t;
  }

 private:
  void look(Micros now) const {
    while (shots_.size() < moments_.size() && now >= moments_[shots_.size()]) {
      const std::uint8_t* m = pc::machine().console().memory();
      shots_.emplace_back(m, m + 4000);
    }
  }
  std::vector<Micros> moments_;
  mutable std::vector<std::vector<std::uint8_t>> shots_;
};

// A peer on COM1 that answers the detection's status request with ACK and
// two status bytes, so that a whole run starts at the main menu.
inline ScriptedPeer& answering_peer(pc::Machine& m, Lines& lines, int com = 0) {
  ScriptedPeer& p = lines.attach(m, com, std::make_unique<ScriptedPeer>());
  p.on(kStatusRequest, {0x06, 0x00, 0x00}, 5 * kMs);
  return p;
}

// A line faster than any drain, as a pseudo-terminal written to without a
// pause is: whenever the UART has room, bytes are there. Like a host line
// without modem lines it holds off while the PC's flow control pin (DTR,
// bit 0 of the modem control register) is down.
class FloodLine : public pc::Line {
 public:
  void configure(const pc::LineSettings&, Micros) override {}
  void set_outputs(bool dtr, bool, Micros) override { dtr_ = dtr; }
  bool transmit(std::uint8_t, Micros) override {
    ++transmitted_;
    return true;
  }
  pc::ModemInputs inputs(Micros) override { return {.cts = true, .dsr = true, .ri = false, .dcd = true}; }
  int receive(std::uint8_t* into, int room, Micros) override {
    if (!dtr_) return 0;
    std::fill(into, into + room, static_cast<std::uint8_t>('x'));
    sent_ += static_cast<std::uint64_t>(room);
    return room;
  }
  Micros next_event(Micros now) override { return dtr_ ? now : pc::kNever; }
  std::uint64_t sent() const { return sent_; }
  std::uint64_t transmitted() const { return transmitted_; }

 private:
  bool dtr_ = false;
  std::uint64_t sent_ = 0;
  std::uint64_t transmitted_ = 0;
};

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

inline std::string hex(const std::string& bytes) {
  return hex(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

inline std::vector<std::uint8_t> values(const std::vector<wire::WireByte>& wire) {
  std::vector<std::uint8_t> v;
  for (const auto& b : wire) v.push_back(b.value);
  return v;
}

// A whole row of a window as it must look: `inside` between the two side
// borders, padded with blanks.
inline std::string framed(const std::string& inside, std::size_t width) {
  std::string s = "\xDB" + inside;
  s.resize(width - 1, ' ');
  return s + "\xDB";
}

// Every cell of a screen rectangle has this attribute.
inline ::testing::AssertionResult all_attr(const Result& r, int left, int top, int right, int bottom,
                                           std::uint8_t attr) {
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col)
      if (r.attr_at(col, row) != attr) {
        return ::testing::AssertionFailure() << "cell " << col << "," << row << " has attribute "
                                             << int(r.attr_at(col, row)) << ", not " << int(attr);
      }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult ran(const Result& r) {
  if (r.exited && !r.crashed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the run did not end by itself: " << r.stall_report;
}

}  // namespace systest
