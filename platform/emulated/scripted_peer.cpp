/*
 * Plays the far end of a line from a script of timed chunks, answer rules and modem changes. PC
 * bytes arrive through receive, which logs them and may queue a reply by send_at; next_ready and
 * next_byte then give out the queue, front chunk first. pc_outputs feeds the flow control that can
 * hold that queue back. Chunks and modem changes are kept in time order, apart from a chunk
 * already under way.
 */
#include "scripted_peer.h"

#include <algorithm>

namespace emulated {

ScriptedPeer::ScriptedPeer(pc::ModemInputs inputs) : inputs_(inputs) {}

ScriptedPeer& ScriptedPeer::send_at(Micros time, std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return *this;
  // upper_bound places a chunk behind those of equal time, so sends for the same moment go out in
  // the order they were asked for.
  auto at = std::upper_bound(out_.begin(), out_.end(), time,
                             [](Micros t, const Chunk& c) { return t < c.time; });
  // A chunk already under way is finished first.
  if (at == out_.begin() && !out_.empty() && out_.front().pos > 0) ++at;
  out_.insert(at, Chunk{time, std::move(bytes)});
  return *this;
}

ScriptedPeer& ScriptedPeer::on(std::vector<std::uint8_t> received, std::vector<std::uint8_t> reply, Micros delay) {
  rules_.push_back({std::move(received), std::move(reply), delay, received_.size()});
  return *this;
}

ScriptedPeer& ScriptedPeer::modem_at(Micros time, pc::ModemInputs inputs) {
  auto at = std::upper_bound(modem_.begin(), modem_.end(), time,
                             [](Micros t, const auto& change) { return t < change.first; });
  modem_.insert(at, {time, inputs});
  return *this;
}

ScriptedPeer& ScriptedPeer::obey_flow_control(int lag) {
  obey_ = true;
  lag_ = lag;
  return *this;
}

std::vector<std::uint8_t> ScriptedPeer::received_bytes() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(received_.size());
  for (const Byte& b : received_) bytes.push_back(b.value);
  return bytes;
}

void ScriptedPeer::receive(std::uint8_t byte, Micros now) {
  received_.push_back({now, byte});
  for (Rule& rule : rules_) {
    const std::size_t n = rule.trigger.size();
    // since marks where the previous match ended, so a byte serves a rule once: a trigger of two
    // equal bytes fires at the second of them, not at the third, and again at the fourth. An empty
    // trigger is skipped.
    if (n == 0 || received_.size() - rule.since < n) continue;
    auto tail = received_.end() - static_cast<std::ptrdiff_t>(n);
    if (!std::equal(rule.trigger.begin(), rule.trigger.end(), tail,
                    [](std::uint8_t want, const Byte& got) { return want == got.value; }))
      continue;
    rule.since = received_.size();
    send_at(now + rule.delay, rule.reply);
  }
}

void ScriptedPeer::pc_outputs(bool dtr, bool rts, Micros /*now*/) {
  // A change in either direction refills the allowance, so after a drop of DTR with a lag of 2,
  // two more bytes go out before held() stops the queue.
  if (dtr != dtr_) lag_left_ = lag_;
  dtr_ = dtr;
  rts_ = rts;
}

pc::ModemInputs ScriptedPeer::pc_inputs(Micros now) const {
  pc::ModemInputs in = inputs_;
  for (const auto& [time, inputs] : modem_) {
    if (time > now) break;
    in = inputs;
  }
  return in;
}

Micros ScriptedPeer::next_ready(Micros now) const {
  Micros next = pc::kNever;
  if (!out_.empty() && !held()) next = std::max(out_.front().time, now);
  for (const auto& change : modem_) {
    if (change.first > now) {
      next = std::min(next, change.first);
      break;
    }
  }
  return next;
}

std::optional<std::uint8_t> ScriptedPeer::next_byte(Micros now) {
  if (out_.empty() || held() || out_.front().time > now) return std::nullopt;
  Chunk& chunk = out_.front();
  const std::uint8_t byte = chunk.bytes[chunk.pos++];
  if (chunk.pos == chunk.bytes.size()) out_.pop_front();
  ++sent_;
  if (obey_ && !dtr_ && lag_left_ > 0) --lag_left_;
  return byte;
}

}  // namespace emulated
