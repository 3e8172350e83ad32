// Code page 850 as every host shows it: ASCII as itself, the control codes
// blank and never typed, and each glyph of the upper half typed back as its
// byte. Built and run on Linux and, cross-built, under wine; each half's own
// tests hold the table against its system's code page.
#include "platform/host/cp850.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Cp850, AsciiIsItselfAndControlsAreBlank) {
  const Cp850 cp;
  for (int b = 0x20; b < 0x7F; ++b) {
    EXPECT_EQ(cp.glyph(static_cast<std::uint8_t>(b)), static_cast<wchar_t>(b)) << b;
    EXPECT_EQ(cp.byte_of(static_cast<char32_t>(b)), b);
  }
  for (int b : {0x00, 0x01, 0x0A, 0x1B, 0x1F, 0x7F}) {
    EXPECT_EQ(cp.glyph(static_cast<std::uint8_t>(b)), L' ') << b;
  }
}

TEST(Cp850, EveryUpperByteRoundTrips) {
  const Cp850 cp;
  for (int b = 0x80; b < 0x100; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(cp.byte_of(static_cast<char32_t>(cp.glyph(byte))), byte) << b;
  }
  EXPECT_FALSE(cp.byte_of(U'\u20AC').has_value());  // the euro sign is not in CP850
  EXPECT_FALSE(cp.byte_of(U'\u0001').has_value());  // nor is a control code "typed"
}

}  // namespace
}  // namespace host
