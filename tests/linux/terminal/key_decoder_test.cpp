// The terminal's bytes against the DOS key codes the program reads.
#include "platform/linux/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace linux_host {
namespace {

using Codes = std::vector<std::uint8_t>;
using host::Cp850;

// How the bytes are cut into chunks is part of the input: ESC and 1 in a single chunk expect the
// alt-1 code, while the same two bytes in two chunks expect 27 and then '1'.
struct Case {
  const char* name;
  // A string built from a plain literal ends at its first zero byte, so the NUL row spells its
  // chunk as std::string(1, '\0'); "\0" would feed nothing.
  std::vector<std::string> chunks;  // read from the terminal one after another
  Codes expected;
  // Left false, whatever the decoder still holds back must not show in the output: a lone ESC then
  // expects no codes at all, and 27 with it true.
  bool expire = false;              // the terminal then stays quiet
};

// An extended key is two codes, a zero and then the scan code: ext(0x48), the up arrow, is {0,
// 0x48}.
Codes ext(std::uint8_t scan) { return {0, scan}; }
// Joins the codes of several keys in order, so ext(0x3B) + ext(0x3C) is {0, 0x3B, 0, 0x3C}. A bare
// braced list cannot be an operand of +, which is why rows write Codes{'x'} when plain keys stand
// next to extended ones.
Codes operator+(Codes a, const Codes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Plays one row through a decoder of its own, so a sequence left unfinished by one row cannot leak
// into the next. The codes of all chunks gather in one vector, in the order they were given.
Codes run(const Case& c) {
  // Built on the first call and shared by the later ones; only the decoder has to be new for each
  // row.
  static const Cp850 cp850;
  KeyDecoder decoder(cp850);
  Codes out;
  pc::Micros t = 1'000'000;
  for (const std::string& chunk : c.chunks) {
    // The length goes along with the pointer, so a zero byte reaches the decoder like any other.
    decoder.feed(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()), t,
                 out);
    // Chunks come 1 ms apart on a made-up clock, with no real waiting: the two halves of a split
    // arrow key arrive at 1,000,000 and 1,001,000 microseconds and must still make one key.
    t += 1'000;
  }
  // The loop has already moved t past the last chunk, so a single chunk fed at 1,000,000 is
  // expired at 2,001,000. Rows that set expire count on kEscapeTimeout being no longer than that
  // gap.
  if (c.expire) decoder.expire(t + 1'000'000, out);
  return out;
}

// Some literals are cut in two because a hex escape swallows each hex digit after it: "\x1b" "1"
// is ESC and 1, while "\x1b1" would be one escape too large for a char. Letters past f, as in
// "\x1bx", need no cut.
const Case kCases[] = {
    {"printable ASCII is itself", {"aZ0 ~"}, {'a', 'Z', '0', ' ', '~'}},
    {"DEL is backspace", {"\x7f"}, {8}},
    {"ctrl-H is backspace", {"\x08"}, {8}},
    {"CR is enter", {"\r"}, {13}},
    {"LF is enter", {"\n"}, {13}},
    {"tab", {"\t"}, {9}},
    {"ctrl-C is a key", {"\x03"}, {3}},
    {"NUL is the PC's ctrl-@", {std::string(1, '\0')}, ext(0x03)},

    {"CSI up", {"\x1b[A"}, ext(0x48)},
    {"CSI down", {"\x1b[B"}, ext(0x50)},
    {"CSI right", {"\x1b[C"}, ext(0x4D)},
    {"CSI left", {"\x1b[D"}, ext(0x4B)},
    {"CSI home", {"\x1b[H"}, ext(0x47)},
    {"CSI end", {"\x1b[F"}, ext(0x4F)},
    {"SS3 up (application mode)", {"\x1bOA"}, ext(0x48)},
    {"SS3 left", {"\x1bOD"}, ext(0x4B)},
    {"SS3 home", {"\x1bOH"}, ext(0x47)},
    {"SS3 end", {"\x1bOF"}, ext(0x4F)},
    {"VT220 home", {"\x1b[1~"}, ext(0x47)},
    {"VT220 insert", {"\x1b[2~"}, ext(0x52)},
    {"VT220 delete", {"\x1b[3~"}, ext(0x53)},
    {"VT220 end", {"\x1b[4~"}, ext(0x4F)},
    {"page up", {"\x1b[5~"}, ext(0x49)},
    {"page down", {"\x1b[6~"}, ext(0x51)},
    {"rxvt home", {"\x1b[7~"}, ext(0x47)},
    {"rxvt end", {"\x1b[8~"}, ext(0x4F)},
    {"F1-F4 SS3", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, ext(0x3B) + ext(0x3C) + ext(0x3D) + ext(0x3E)},
    {"F1-F5 VT220", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"},
     ext(0x3B) + ext(0x3C) + ext(0x3D) + ext(0x3E) + ext(0x3F)},
    {"F6-F10", {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"},
     ext(0x40) + ext(0x41) + ext(0x42) + ext(0x43) + ext(0x44)},
    {"F11 F12", {"\x1b[23~\x1b[24~"}, ext(0x85) + ext(0x86)},
    {"Linux console F1-F5", {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"},
     ext(0x3B) + ext(0x3C) + ext(0x3D) + ext(0x3E) + ext(0x3F)},
    {"shift-tab", {"\x1b[Z"}, ext(0x0F)},
    {"keypad enter in application mode", {"\x1bOM"}, {13}},

    {"modifiers on a letter key are ignored", {"\x1b[1;5A"}, ext(0x48)},
    {"modifiers on a tilde key are ignored", {"\x1b[3;2~"}, ext(0x53)},
    {"modifiers on xterm F1 are ignored", {"\x1b[1;2P"}, ext(0x3B)},
    {"modifiers in SS3 are ignored", {"\x1bO5P"}, ext(0x3B)},

    {"sequence split after ESC", {"\x1b", "[A"}, ext(0x48)},
    {"sequence split byte by byte", {"\x1b", "[", "1", ";", "5", "C"}, ext(0x4D)},
    {"SS3 split", {"\x1bO", "B"}, ext(0x50)},
    {"keys around a split sequence", {"x\x1b[", "6~y"}, Codes{'x'} + ext(0x51) + Codes{'y'}},

    {"lone ESC after the pause", {"\x1b"}, {27}, true},
    {"ESC then a key in a later read", {"\x1b", "1"}, {27, '1'}},
    {"two ESCs", {"\x1b\x1b"}, {27, 27}, true},
    {"ESC before an arrow", {"\x1b\x1b[A"}, Codes{27} + ext(0x48)},
    {"a lone ESC is not given before the pause", {"\x1b"}, {}},

    // Alt with a key: ESC and the key in one read.
    {"alt 1", {"\x1b" "1"}, ext(0x78)},
    {"alt 9 and alt 0", {"\x1b" "9\x1b" "0"}, ext(0x80) + ext(0x81)},
    {"alt x", {"\x1bx"}, ext(0x2D)},
    {"alt shift X is alt X", {"\x1bX"}, ext(0x2D)},
    {"alt q a z m", {"\x1bq\x1b" "a\x1bz\x1bm"}, ext(0x10) + ext(0x1E) + ext(0x2C) + ext(0x32)},
    {"alt s and alt n", {"\x1bs\x1bN"}, ext(0x1F) + ext(0x31)},
    {"alt minus and equals", {"\x1b-\x1b="}, ext(0x82) + ext(0x83)},
    {"alt shift 1 is alt 1", {"\x1b!"}, ext(0x78)},
    {"alt shift minus and plus", {"\x1b_\x1b+"}, ext(0x82) + ext(0x83)},
    {"alt space is a space", {"\x1b "}, {' '}},
    {"alt with a key of no alt code gives nothing", {"\x1b;\x1b]\x1b,\x1b/\x1b`z"}, {'z'}},
    {"alt O alone, settled by the pause", {"\x1bO"}, ext(0x18), true},
    {"ESC, pause, then O alone is no alt key", {"\x1b", "O"}, {}, true},
    {"ESC O 5 cut off by the pause is no alt O", {"\x1bO5"}, {}, true},
    {"alt [ alone gives nothing", {"\x1b["}, {}, true},
    {"alt x among keys", {"a\x1bxb"}, Codes{'a'} + ext(0x2D) + Codes{'b'}},
    {"ESC then alt x", {"\x1b\x1bx"}, Codes{27} + ext(0x2D)},
    {"ESC then enter stays two keys", {"\x1b\r"}, {27, 13}},
    {"ESC then a UTF-8 character stays two keys", {"\x1b\xc3\xa3"}, {27, 0xC6}},

    {"unknown tilde number dropped", {"\x1b[99~q"}, {'q'}},
    {"bracketed paste marks dropped, text kept", {"\x1b[200~ab\x1b[201~"}, {'a', 'b'}},
    {"SGR mouse press dropped whole", {"\x1b[<0;10;5Mz"}, {'z'}},
    {"SGR mouse release dropped whole", {"\x1b[<0;200;50mz"}, {'z'}},
    {"urxvt mouse report dropped whole", {"\x1b[32;10;5Mz"}, {'z'}},
    // Button 3 (release) at column 17, row 36: the raw bytes are "#1D".
    {"X10 mouse report's raw bytes are no keys", {"\x1b[M#1Dz"}, {'z'}},
    {"X10 mouse report split over reads", {"\x1b[", "M", "#", "1D", "z"}, {'z'}},
    {"X10 mouse report past column 95", {"\x1b[M \xc3\xa3z"}, {'z'}},
    {"X10 mouse reports back to back", {"\x1b[M !!\x1b[M#!!z"}, {'z'}},
    {"unfinished X10 mouse report dropped after the pause", {"\x1b[M "}, {}, true},
    {"device attributes reply dropped whole", {"\x1b[?1;2cz"}, {'z'}},
    {"cursor position report dropped", {"\x1b[12;40Rz"}, {'z'}},
    {"focus event dropped", {"\x1b[Iz"}, {'z'}},
    {"unknown SS3 dropped", {"\x1bOXz"}, {'z'}},
    {"unknown Linux console key dropped", {"\x1b[[Zz"}, {'z'}},
    {"overlong sequence dropped whole",
     {"\x1b[" + std::string(100, '1') + "Az"}, {'z'}},
    {"unfinished sequence dropped after the pause", {"\x1b[1;"}, {}, true},
    {"control byte cuts a sequence", {"\x1b[1\rz"}, {13, 'z'}},

    {"UTF-8 a tilde is 0xC6", {"\xc3\xa3"}, {0xC6}},
    {"UTF-8 split over reads", {"\xc3", "\xa3"}, {0xC6}},
    {"UTF-8 c cedilla", {"\xc3\xa7"}, {0x87}},
    {"UTF-8 e acute", {"\xc3\xa9"}, {0x82}},
    {"three-byte character in CP850", {"\xe2\x96\x88"}, {0xDB}},
    {"euro sign has no CP850 code: dropped", {"\xe2\x82\xac" "a"}, {'a'}},
    {"emoji dropped", {"\xf0\x9f\x98\x80" "a"}, {'a'}},
    {"broken UTF-8 dropped, next byte kept", {"\xc3" "a"}, {'a'}},
    {"stray continuation byte dropped", {"\xa3" "a"}, {'a'}},
    {"C1 control as UTF-8 dropped", {"\xc2\x85" "a"}, {'a'}},
};

class KeyDecoderCase : public testing::TestWithParam<Case> {};

// The whole vector is compared, so stray codes fail as surely as missing ones. Rows for dropped
// sequences often end in a plain key such as z, which shows that the drop stopped in the right
// place.
TEST_P(KeyDecoderCase, Decodes) { EXPECT_EQ(run(GetParam()), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, KeyDecoderCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           // GoogleTest wants names of letters, digits and underscores, each used
                           // once, so "ctrl-H is backspace" becomes ctrl_H_is_backspace. Two rows
                           // whose names differ only in punctuation would clash.
                           std::string name;
                           for (const char* p = param.param.name; *p; ++p) {
                             // The cast matters because isalnum is undefined for a negative char
                             // other than EOF.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(KeyDecoder, LoneEscapeSettlesAfterTheTimeout) {
  const Cp850 cp850;
  KeyDecoder decoder(cp850);
  Codes out;
  // With nothing held back there is no moment to wake for.
  EXPECT_EQ(decoder.deadline(), pc::kNever);
  const std::uint8_t esc = 0x1B;
  decoder.feed(std::span(&esc, 1), 5'000, out);
  // The deadline counts from the time handed to feed, not from a clock the decoder reads itself.
  EXPECT_EQ(decoder.deadline(), 5'000 + KeyDecoder::kEscapeTimeout);
  // One microsecond early must give nothing; the call at the deadline itself must give the key, so
  // the limit is inclusive.
  decoder.expire(5'000 + KeyDecoder::kEscapeTimeout - 1, out);
  EXPECT_TRUE(out.empty());
  decoder.expire(5'000 + KeyDecoder::kEscapeTimeout, out);
  EXPECT_EQ(out, Codes{27});
  // Once the ESC is given the deadline must clear, or a caller sleeping until it would keep waking
  // for nothing.
  EXPECT_EQ(decoder.deadline(), pc::kNever);
}

TEST(KeyDecoder, TailArrivingBeforeTheTimeoutMakesTheKey) {
  const Cp850 cp850;
  KeyDecoder decoder(cp850);
  Codes out;
  const std::uint8_t esc = 0x1B;
  const std::uint8_t tail[] = {'[', 'B'};
  decoder.feed(std::span(&esc, 1), 0, out);
  // An expire that comes too early must leave the held ESC in place, since the tail still has to
  // join it.
  decoder.expire(KeyDecoder::kEscapeTimeout / 2, out);
  decoder.feed(tail, KeyDecoder::kEscapeTimeout / 2, out);
  // The arrow's two codes alone: a 27 in front would mean the ESC had been given as a key of its
  // own.
  EXPECT_EQ(out, ext(0x50));
  EXPECT_EQ(decoder.deadline(), pc::kNever);
}

}  // namespace
}  // namespace linux_host
