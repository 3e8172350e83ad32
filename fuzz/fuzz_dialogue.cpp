// The reading dialogue under arbitrary keys: LeitMem('R') on a fresh
// emulated PC, keys typed as the program waits for them, a peer on COM1
// that answers the reading command with ACK 00 00 and an empty reading.
// On the wire there must be exactly one command frame holding ESC, 0x08,
// twelve digits within their fields' bounds and 'R', or nothing at all; and
// it must be the very command that the keys typed.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_run.h"
#include "fuzz_input.h"
#include "leitmem.h"
#include "platform/wire/device_line.h"
#include "platform/emulated/harness.h"
#include "platform/emulated/scripted_peer.h"
#include "serial.h"

namespace {

constexpr const char* kTarget = "fuzz_dialogue";
constexpr pc::Micros kMs = 1'000;

// --- what the keys must give ---------------------------------------------------------
// The dialogue as the operator sees it: a mode question, then two-digit
// fields, each refusing a value above its bound and erasing itself for a new
// try, backspace within the field, ESC cancelling everything.
class Dialogue {
 public:
  explicit Dialogue(const std::vector<std::uint8_t>& keys) : keys_(keys) {}

  struct Outcome {
    bool stalled = false;            // the keys ran out before the dialogue ended
    std::optional<std::string> command;  // what goes on the wire, if anything
  };

  Outcome run() {
    Outcome o;
    char mode = 0;
    while (mode == 0) {
      std::optional<int> k = next();
      if (!k) return stalled();
      const int u = std::toupper(*k);
      if (u == 27) return o;
      if (u == 'D' || u == 'C') mode = static_cast<char>(u);
    }
    std::string command = "\x1B\x08";
    static constexpr unsigned kDates[6] = {31, 12, 99, 31, 12, 99};
    for (int f = 0; f < (mode == 'D' ? 6 : 4); ++f) {
      if (mode == 'C' && f % 2 == 0) command += "00";
      std::optional<std::string> text = field(mode == 'D' ? kDates[f] : 99);
      if (!text) return ran_out_ ? stalled() : o;
      command += *text;
    }
    o.command = command + "R";
    return o;
  }

 private:
  std::optional<int> next() {
    if (at_ >= keys_.size()) {
      ran_out_ = true;
      return std::nullopt;
    }
    return keys_[at_++];
  }
  static Outcome stalled() { return {true, std::nullopt}; }

  std::optional<std::string> field(unsigned max) {
    char text[2] = {};
    int x = 0;
    for (;;) {
      std::optional<int> k = next();
      if (!k || *k == 27) return std::nullopt;
      if (*k == 8 && x > 0) --x;
      if (*k < '0' || *k > '9') continue;
      text[x++] = static_cast<char>(*k);
      if (x < 2) continue;
      if (static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0')) <= max) return std::string(text, 2);
      x = 0;
    }
  }

  const std::vector<std::uint8_t>& keys_;
  std::size_t at_ = 0;
  bool ran_out_ = false;
};

// The command's shape, judged on its own: ESC 0x08, twelve digits in their
// fields' bounds, 'R'.
void check_shape(const std::string& c) {
  auto digits = [&](std::size_t at) { return std::isdigit(static_cast<unsigned char>(c[at])) && std::isdigit(static_cast<unsigned char>(c[at + 1])); };
  auto two = [&](std::size_t at) { return (c[at] - '0') * 10 + (c[at + 1] - '0'); };
  if (c.size() != 15 || c[0] != 0x1B || c[1] != 0x08 || c[14] != 'R')
    fuzz::violated(kTarget, "the command is not ESC 0x08 <12 digits> R: %s", fuzz::hex(c).c_str());
  for (std::size_t at = 2; at < 14; at += 2)
    if (!digits(at)) fuzz::violated(kTarget, "the command holds a non-digit: %s", fuzz::hex(c).c_str());
  const bool counters = c.compare(2, 2, "00") == 0 && c.compare(8, 2, "00") == 0;
  const bool dates = two(2) <= 31 && two(4) <= 12 && two(8) <= 31 && two(10) <= 12;
  if (!counters && !dates) fuzz::violated(kTarget, "the command is out of its fields' bounds: %s", c.c_str() + 2);
}

// The command in its frame: STX, length 17 low byte first, the 15 bytes,
// their sum low byte first.
std::string framed(const std::string& command) {
  std::string f = "\x02";
  f += static_cast<char>(command.size() + 2);
  f += '\0';
  unsigned sum = 0;
  for (char ch : command) sum += static_cast<unsigned char>(ch);
  f += command;
  f += static_cast<char>(sum & 0xFF);
  f += static_cast<char>((sum >> 8) & 0xFF);
  return f;
}

// Keys that matter to the dialogue come often; any other code now and then.
std::uint8_t key_of(std::uint8_t b) {
  static constexpr std::uint8_t kKeys[32] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'D',
                                             'd', 'C', 'c', 8,   8,   27,  13,  ' ', 0,   0x48, 0x3B,
                                             'R', 0x80, 0xC6, 0xFF, '3', '1', '9', '2', '0', '5'};
  return (b & 0x80) ? kKeys[b & 0x1F] : b;
}

wire::DeviceLine* line = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::vector<std::uint8_t> keys;
  for (std::size_t i = 0; i < size; ++i) keys.push_back(key_of(data[i]));
  const Dialogue::Outcome want = Dialogue(keys).run();

  emulated::Scenario s;
  for (std::uint8_t k : keys) s.keys.key(k);
  s.keys.key(' ');  // dismisses the status report, changes nothing in the dialogue
  s.setup = [parent = ::getpid()](pc::Machine& m) {
    fuzz::guard_child(60, parent);
    auto peer = std::make_unique<emulated::ScriptedPeer>();
    // The frame's head is all a peer can know of it in advance.
    peer->on({0x02, 0x11, 0x00}, {0x06, 0x00, 0x00, 0x03}, 40 * kMs);
    auto l = std::make_unique<wire::DeviceLine>(std::move(peer));
    line = l.get();
    m.attach(0, std::move(l));
  };
  s.program = [] {
    init_com();
    LeitMem('R');
    return 0;
  };
  s.report = [](pc::Machine&) {
    fuzz::Record r;
    const auto& sent = static_cast<emulated::ScriptedPeer&>(line->device()).received_bytes();
    r.put(std::string(sent.begin(), sent.end()));
    r.put(fuzz::coverage());
    return r.bytes();
  };
  s.time_limit = 3600 * pc::Micros{1'000'000};

  const emulated::Result result = emulated::run(s);
  fuzz::Record report(result.report);
  std::string wire, counters;
  const bool complete = report.get(wire) && report.get(counters);
  fuzz::merge_coverage(counters);

  if (std::getenv("LEITMEMF_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "%s: %s, wire: %s\n", kTarget, result.exited ? "exited" : "waits for a key",
                 wire.empty() ? "nothing" : fuzz::hex(wire).c_str());
  if (result.crashed || result.timed_out || !complete)
    fuzz::violated(kTarget, "the run did not end cleanly: %s", result.stall_report.c_str());
  if (result.stalled && result.stall_report.find("waits for a key") == std::string::npos)
    fuzz::violated(kTarget, "the run stalled, not for a key: %s", result.stall_report.c_str());
  if (result.exited && result.exit_code != 0) fuzz::violated(kTarget, "exit code %d", result.exit_code);

  if (!wire.empty()) {
    if (wire.size() < 5) fuzz::violated(kTarget, "a scrap of a frame on the wire: %s", fuzz::hex(wire).c_str());
    const std::string command = wire.substr(3, wire.size() - 5);
    if (wire != framed(command)) fuzz::violated(kTarget, "not one well-formed frame on the wire: %s", fuzz::hex(wire).c_str());
    check_shape(command);
  }
  const std::string want_wire = want.command ? framed(*want.command) : std::string();
  if (wire != want_wire)
    fuzz::violated(kTarget, "the keys typed %s\n  on the wire: %s", want.command ? fuzz::hex(want_wire).c_str() : "no command",
                   fuzz::hex(wire).c_str());
  if (want.stalled != result.stalled)
    fuzz::violated(kTarget, "the dialogue should have %s, yet the run %s", want.stalled ? "waited for more keys" : "ended",
                   result.stalled ? "waits for keys" : "ended");
  // A command sent is an empty reading: the file holds the end-of-file mark
  // alone, and the editor opened it.
  if (want.command) {
    auto file = result.files.find("leitmemf.txt");
    if (file == result.files.end() || file->second != "\x1A")
      fuzz::violated(kTarget, "the empty reading did not leave a file holding 1A alone");
    if (result.shell_commands != std::vector<std::string>{"edit leitmemf.txt"})
      fuzz::violated(kTarget, "the editor was not opened once on the file");
  } else if (!result.shell_commands.empty() || result.files.count("leitmemf.txt") != 0) {
    fuzz::violated(kTarget, "no command was sent, yet a reading was captured");
  }
  return 0;
}
