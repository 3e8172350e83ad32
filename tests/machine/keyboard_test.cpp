// The keyboard buffer: 15 keystrokes, as the BIOS's, an extended key being
// one of them; what comes while it is full is dropped.
#include "platform/machine/keyboard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using pc::KeyBuffer;

// Everything the buffer holds, emptied, in the order getch gives it.
std::vector<int> drained(KeyBuffer& keys) {
  std::vector<int> v;
  while (!keys.empty()) v.push_back(keys.pop());
  return v;
}

std::vector<std::uint8_t> codes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(KeyBuffer, HoldsFifteenKeystrokesAndDropsTheRest) {
  KeyBuffer keys;
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(keys.push(static_cast<std::uint8_t>('a' + i))) << i;
  EXPECT_FALSE(keys.push('X'));
  EXPECT_FALSE(keys.push_extended(0x48));
  EXPECT_EQ(keys.size(), 15u);
  // One taken makes room for one more, which comes last.
  EXPECT_EQ(keys.pop(), 'a');
  EXPECT_TRUE(keys.push('Y'));
  EXPECT_FALSE(keys.push('Z'));
  std::vector<int> expected;
  for (int i = 1; i < 15; ++i) expected.push_back('a' + i);
  expected.push_back('Y');
  EXPECT_EQ(drained(keys), expected);
}

TEST(KeyBuffer, AnExtendedKeyIsOneKeystrokeOfTwoCodes) {
  KeyBuffer keys;
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(keys.push_extended(static_cast<std::uint8_t>(0x3B + i))) << i;
  EXPECT_FALSE(keys.push('x'));
  EXPECT_EQ(keys.size(), 30u);
  // The keystroke leaves the buffer with its 0; its scan code is still to
  // come, and the room it left is there at once.
  EXPECT_EQ(keys.pop(), 0);
  EXPECT_FALSE(keys.empty());
  EXPECT_TRUE(keys.push('x'));
  EXPECT_EQ(keys.pop(), 0x3B);
  EXPECT_EQ(keys.pop(), 0);
  EXPECT_EQ(keys.pop(), 0x3C);
}

TEST(KeyBuffer, TypedCodesPairAZeroWithTheCodeAfterIt) {
  struct Case {
    const char* name;
    std::string typed;
    std::size_t dropped;
    std::vector<int> read;
  };
  const std::string sixteen = "abcdefghijklmnop";
  const std::vector<Case> cases = {
      {"plain and extended", std::string("a\0\x48" "b", 4), 0, {'a', 0, 0x48, 'b'}},
      {"a 0 with nothing after it", std::string("a\0", 2), 0, {'a', 0}},
      {"sixteen keys", sixteen, 1, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o'}},
      // The fifteenth keystroke is extended: both its codes go in, whole.
      {"an extended key fills it", std::string("abcdefghijklmn\0\x50" "z\0\x4B", 19), 2,
       {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 0, 0x50}},
      {"a paste", std::string(100'000, 'x'), 100'000 - 15, std::vector<int>(15, 'x')},
  };
  for (const Case& c : cases) {
    KeyBuffer keys;
    EXPECT_EQ(keys.type(codes(c.typed)), c.dropped) << c.name;
    EXPECT_EQ(drained(keys), c.read) << c.name;
  }
}

TEST(KeyBuffer, TakesAllThatFitsFromAnother) {
  KeyBuffer from, to;
  from.type(codes(std::string("ab\0\x48" "cd", 6)));
  to.type(codes("0123456789ABC"));  // 13: room for two
  EXPECT_EQ(to.take_all(from), 3u);
  EXPECT_TRUE(from.empty());
  const std::vector<int> read = drained(to);
  ASSERT_EQ(read.size(), 15u);
  EXPECT_EQ(read[13], 'a');
  EXPECT_EQ(read[14], 'b');
  // An emptied buffer takes keys again, from the start.
  EXPECT_EQ(from.type(codes("q")), 0u);
  EXPECT_EQ(drained(from), std::vector<int>{'q'});
}

}  // namespace
