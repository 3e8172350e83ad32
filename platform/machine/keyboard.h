// The keyboard buffer: DOS key codes waiting to be read. An extended key
// (arrows, function keys…) is two codes, 0 and then its scan code.
#pragma once

#include <cstdint>
#include <deque>

namespace pc {

class KeyBuffer {
 public:
  void push(std::uint8_t code) { codes_.push_back(code); }
  void push_extended(std::uint8_t scan) {
    codes_.push_back(0);
    codes_.push_back(scan);
  }
  bool empty() const { return codes_.empty(); }
  std::size_t size() const { return codes_.size(); }
  std::uint8_t pop() {
    std::uint8_t c = codes_.front();
    codes_.pop_front();
    return c;
  }

 private:
  std::deque<std::uint8_t> codes_;
};

}  // namespace pc
