// The whole reading under an arbitrary printer: the program runs from the
// start on a fresh emulated PC; the operator presses "1", chooses dates or
// counters and types a valid range, then types a few fuzz-chosen keys at
// fuzz-chosen moments (to dismiss the status report, answer the time-out
// prompts, leave). The printer answers the detection like a healthy one, and
// once the reading command has arrived it sends the fuzz bytes in segments,
// with pauses between them and within them, obeying flow control or not,
// and may stop at any point.
//
// Checked: the run ends (exits, or waits for keys that never come) without
// crashing or hanging; the command on the wire is the range typed; and the
// capture file holds exactly the bytes the capture takes, up to the first
// 0x03, then 0x1A. The first reply byte is the acknowledgement; after 0x06
// the next two are the status bytes. Only an acknowledgement whose second
// status byte is 0 starts a capture, which takes the rest; after any other
// reply no capture file is written and no editor runs. Bytes may
// only be missing when the printer ignored flow control, and then the
// operator must have been told how many.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_run.h"
#include "fuzz_input.h"
#include "platform/wire/device_line.h"
#include "platform/emulated/harness.h"
#include "platform/machine/device.h"
#include "saida.h"
#include "serial.h"

namespace {

constexpr const char* kTarget = "fuzz_reading";
using pc::Micros;
constexpr Micros kMs = 1'000;
constexpr Micros kSec = 1'000'000;

// --- the printer ------------------------------------------------------------------------

// One stretch of the printer's answer: `bytes` sent `gap` after the stretch
// before it ended, one every `spacing` (0: back to back), obeying the PC's
// flow control or not.
struct Segment {
  Micros gap = 0;
  Micros spacing = 0;
  bool ignore_flow = false;
  std::vector<std::uint8_t> bytes;
};

class FuzzPrinter final : public pc::Device {
 public:
  FuzzPrinter(std::vector<Segment> script, int lag) : script_(std::move(script)), lag_(lag) {}

  void receive(std::uint8_t byte, Micros now) override {
    frame_.push_back(byte);
    if (frame_[0] != 0x02) {
      frame_.clear();
      return;
    }
    if (frame_.size() < 3) return;
    const std::size_t length = frame_[1] | std::size_t{frame_[2]} << 8;
    if (frame_.size() < 3 + length) return;
    const std::string command(frame_.begin() + 3, frame_.end() - (length >= 2 ? 2 : 0));
    frame_.clear();
    if (command == "\x1B\x13") {
      // The detection's status request: a healthy printer's answer.
      detect_ = {0x06, 0x00, 0x00};
      detect_at_ = now + 5 * kMs;
    } else if (command.size() >= 2 && command[0] == 0x1B && command[1] == 0x08) {
      readings_.push_back(command);
      if (readings_.size() == 1) start(now);
    }
  }

  void pc_outputs(bool dtr, bool /*rts*/, Micros /*now*/) override {
    if (dtr == dsr_) return;
    dsr_ = dtr;
    if (!dtr) lag_left_ = lag_;
  }
  pc::ModemInputs pc_inputs(Micros) const override { return {.cts = true, .dsr = true, .ri = false, .dcd = true}; }

  Micros next_ready(Micros now) const override {
    if (!detect_.empty()) return std::max(now, detect_at_);
    if (!sending() || held()) return pc::kNever;
    return std::max(now, ready_);
  }

  std::optional<std::uint8_t> next_byte(Micros now) override {
    if (!detect_.empty()) {
      if (now < detect_at_) return std::nullopt;
      const std::uint8_t b = detect_.front();
      detect_.erase(detect_.begin());
      return b;
    }
    if (!sending() || held() || now < ready_) return std::nullopt;
    const Segment& s = script_[segment_];
    const std::uint8_t b = s.bytes[at_++];
    ++sent_;
    if (!dsr_ && lag_left_ > 0) --lag_left_;
    ready_ = now + s.spacing;
    if (at_ == s.bytes.size()) next_segment(now + kChar);
    return b;
  }

  const std::vector<std::string>& readings() const { return readings_; }
  std::uint64_t sent() const { return sent_; }

 private:
  static constexpr Micros kChar = 1042;

  bool sending() const { return started_ && segment_ < script_.size(); }
  // Only while sending: the PC's DTR is down, the lag is used up, and this
  // stretch obeys.
  bool held() const { return !dsr_ && lag_left_ <= 0 && !script_[segment_].ignore_flow; }

  void start(Micros now) {
    started_ = true;
    segment_ = 0;
    at_ = 0;
    ready_ = now;
    skip_empty(now);
  }
  void next_segment(Micros end) {
    ++segment_;
    at_ = 0;
    skip_empty(end);
  }
  // The pause of each empty stretch adds to the next one's.
  void skip_empty(Micros from) {
    Micros t = std::max(from, ready_);
    while (segment_ < script_.size() && script_[segment_].bytes.empty()) t += script_[segment_++].gap;
    if (segment_ < script_.size()) t += script_[segment_].gap;
    ready_ = t;
  }

  std::vector<Segment> script_;
  bool started_ = false;  // the reading command has come
  std::size_t segment_ = 0;
  std::size_t at_ = 0;
  Micros ready_ = 0;
  int lag_;
  int lag_left_ = 0;
  bool dsr_ = false;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> detect_;
  Micros detect_at_ = 0;
  std::vector<std::string> readings_;
  std::uint64_t sent_ = 0;
};

// --- the input -----------------------------------------------------------------------------

struct Plan {
  bool counters = false;
  int lag = 0;
  emulated::KeyScript keys;
  std::vector<Segment> script;
  std::string command;         // what the range typed must send
  std::vector<std::uint8_t> stream;  // everything the printer sends after the command
  bool all_obey = true;
};

constexpr Micros kDelays[8] = {0, 1 * kMs, 50 * kMs, 150 * kMs, 1 * kSec, 5 * kSec, 31 * kSec, 45 * kSec};
constexpr Micros kGaps[8] = {0, 1 * kMs, 20 * kMs, 99 * kMs, 150 * kMs, 2 * kSec, 29 * kSec, 35 * kSec};
constexpr Micros kSpacings[4] = {0, 0, 5 * kMs, 130 * kMs};
constexpr std::size_t kRepeats[4] = {1, 3, 700, 1500};
// Enough to fill the receive ring more than twice, and half an hour of
// the printer's time at most.
constexpr std::size_t kMaxStream = 120'000;
constexpr Micros kMaxScriptTime = 1800 * kSec;

// Byte 0: bit 0 counters instead of dates, bits 1-3 the printer's flow
// control lag. Byte 1: the number of operator keys (up to 15), then two
// bytes each (which key; when). Then the printer's segments: a head byte
// (bits 0-2 pause before, 3-4 spacing, 5-6 repeat count, 7 ignore flow
// control), a length byte (up to 63) and the bytes.
Plan decode(fuzz::Input& in) {
  Plan p;
  const std::uint8_t config = in.byte();
  p.counters = config & 1;
  p.lag = (config >> 1) & 7;

  p.keys.key('1');
  if (p.counters) {
    p.keys.key('C').keys("00120345");
    p.command = std::string("\x1B\x08") + "000012000345R";
  } else {
    p.keys.key('D').keys("010195311295");
    p.command = std::string("\x1B\x08") + "010195311295R";
  }
  static constexpr std::uint8_t kOperatorKeys[6] = {' ', 'S', 'N', 27, 's', 'x'};
  const int n_keys = in.byte() % 16;
  for (int i = 0; i < n_keys; ++i) {
    const std::uint8_t key = kOperatorKeys[in.byte() % 6];
    const std::uint8_t when = in.byte();
    const Micros delay = kDelays[when & 7] * (1 + ((when >> 3) & 3));
    if (when & 0x80) {
      p.keys.at(500 * kMs + delay, key);  // at a moment of the clock
    } else {
      p.keys.key(key, delay);  // once the program waits for a key
    }
  }

  Micros planned = 0;
  while (!in.empty() && p.stream.size() < kMaxStream && planned < kMaxScriptTime) {
    const std::uint8_t head = in.byte();
    Segment s;
    s.gap = kGaps[head & 7];
    s.spacing = kSpacings[(head >> 3) & 3];
    s.ignore_flow = head & 0x80;
    const std::vector<std::uint8_t> unit = in.bytes(in.byte() % 64);
    std::size_t repeat = kRepeats[(head >> 5) & 3];
    if (!unit.empty()) {
      repeat = std::min(repeat, (kMaxStream - p.stream.size() + unit.size() - 1) / unit.size());
      if (s.spacing > 0) repeat = std::min<std::size_t>(repeat, std::max<Micros>(1, kMaxScriptTime / s.spacing / unit.size()));
    }
    for (std::size_t r = 0; r < repeat; ++r) s.bytes.insert(s.bytes.end(), unit.begin(), unit.end());
    planned += s.gap + s.spacing * s.bytes.size() + 1042 * s.bytes.size();
    p.stream.insert(p.stream.end(), s.bytes.begin(), s.bytes.end());
    if (!s.bytes.empty() && s.ignore_flow) p.all_obey = false;
    p.script.push_back(std::move(s));
  }
  return p;
}

// --- what the child sees ---------------------------------------------------------------

FuzzPrinter* printer = nullptr;
// At the editor's command: the capture file, the program's count of lost
// bytes, and the screen as the operator saw it.
std::uint64_t edits = 0;
std::string file_at_edit, screen_at_edit;
std::uint64_t lost_at_edit = 0;

std::string screen_chars() {
  const std::uint8_t* m = pc::machine().console().memory();
  std::string s;
  for (std::size_t i = 0; i < 4000; i += 2) s.push_back(static_cast<char>(m[i]));
  return s;
}

int shell(const char* command) {
  if (std::string(command) == "edit leitmemf.txt") {
    ++edits;
    std::ifstream in("leitmemf.txt", std::ios::binary);
    file_at_edit.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    lost_at_edit = perdidos;
    screen_at_edit = screen_chars();
  }
  return 0;
}

// --- the checks --------------------------------------------------------------------------

// The count of lost bytes the operator was shown, if any.
std::optional<std::uint64_t> told_lost(const std::string& screen) {
  const std::string mark = "Atencao: ";
  const std::size_t at = screen.find(mark);
  if (at == std::string::npos) return std::nullopt;
  const std::string rest = screen.substr(at + mark.size(), 40);
  char* end = nullptr;
  const unsigned long long n = std::strtoull(rest.c_str(), &end, 10);
  if (end == rest.c_str() || std::string(end).rfind(" bytes perdidos na recepcao", 0) != 0) return std::nullopt;
  return n;
}

// `got` followed by the end byte, as the capture took it from `stream` when
// bytes went missing: the fewest bytes skipped to find it there in order
// (the leftmost match skips the fewest), or nullopt when it is not there.
std::optional<std::size_t> skipped(const std::string& got, const std::vector<std::uint8_t>& stream, bool ended) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < got.size(); ++i, ++j) {
    while (j < stream.size() && stream[j] != static_cast<std::uint8_t>(got[i])) ++j;
    if (j == stream.size()) return std::nullopt;
  }
  if (ended) {
    while (j < stream.size() && stream[j] != 0x03) ++j;
    if (j == stream.size()) return std::nullopt;
    ++j;
    return j - got.size() - 1;
  }
  return j - got.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  fuzz::Input in(data, size);
  const Plan plan = decode(in);

  emulated::Scenario s;
  s.keys = plan.keys;
  s.setup = [&plan, parent = ::getpid()](pc::Machine& m) {
    fuzz::guard_child(60, parent);
    auto device = std::make_unique<FuzzPrinter>(plan.script, plan.lag);
    printer = device.get();
    auto line = std::make_unique<wire::DeviceLine>(std::move(device));
    line->record(false);
    m.attach(0, std::move(line));
  };
  s.shell = shell;
  s.report = [](pc::Machine&) {
    fuzz::Record r;
    r.put(perdidos);
    r.put(edits);
    r.put(file_at_edit);
    r.put(lost_at_edit);
    r.put(screen_at_edit);
    r.put(static_cast<std::uint64_t>(printer->readings().size()));
    r.put(printer->readings().empty() ? std::string() : printer->readings().front());
    r.put(printer->sent());
    r.put(fuzz::coverage());
    return r.bytes();
  };
  s.time_limit = 4 * 3600 * kSec;

  const emulated::Result result = emulated::run(s);
  fuzz::Record report(result.report);
  std::uint64_t lost = 0, n_edits = 0, lost_edit = 0, n_readings = 0, sent = 0;
  std::string file_edit, screen_edit, reading, counters;
  const bool complete = report.get(lost) && report.get(n_edits) && report.get(file_edit) && report.get(lost_edit) &&
                        report.get(screen_edit) && report.get(n_readings) && report.get(reading) && report.get(sent) &&
                        report.get(counters);
  fuzz::merge_coverage(counters);

  // The run ended by itself.
  if (result.crashed || result.timed_out || !complete)
    fuzz::violated(kTarget, "the run did not end cleanly: %s", result.stall_report.c_str());
  if (result.stalled && result.stall_report.find("waits for a key") == std::string::npos)
    fuzz::violated(kTarget, "the run stalled, not for a key: %s", result.stall_report.c_str());
  // Every exit says what the file holds, and its status says how the last
  // reading ended (saida.h).
  if (result.exited) {
    const auto file = result.files.find("leitmemf.txt");
    const std::string held = file == result.files.end() ? "?" : std::to_string(file->second.size());
    const std::string& said = result.said_at_exit;
    const bool lost_told = said.starts_with("leitmemf: leitmemf.txt is incomplete: ") &&
                           said.ends_with(" bytes were lost on the line");
    bool told = false;
    switch (result.exit_code) {
      case SAI_GRAVADA:
        told = said.empty() || said == "leitmemf: the reading is in leitmemf.txt (" + held + " bytes)";
        break;
      case SAI_ARQUIVO:
        told = said.starts_with("leitmemf: the reading was not saved") ||
               said.starts_with("leitmemf: leitmemf.txt is incomplete: a write failed");
        break;
      case SAI_INCOMPLETA:
        told = said == "leitmemf: no reading was received: leitmemf.txt is unchanged" ||
               said == "leitmemf: leitmemf.txt is incomplete: it holds " + held + " bytes" || lost_told;
        break;
      case SAI_RECUSADA:
        told = said == "leitmemf: the printer refused the reading: leitmemf.txt is unchanged";
        break;
      default:
        fuzz::violated(kTarget, "exit code %d", result.exit_code);
    }
    if (!told) fuzz::violated(kTarget, "exit code %d told as \"%s\"", result.exit_code, said.c_str());
  }

  // The command is the range typed, sent once.
  if (n_readings > 1) fuzz::violated(kTarget, "%llu reading commands for one reading", static_cast<unsigned long long>(n_readings));
  if (n_readings == 1 && reading != plan.command)
    fuzz::violated(kTarget, "the reading command %s is not the range typed", fuzz::hex(reading).c_str());
  if (sent > plan.stream.size()) fuzz::violated(kTarget, "the printer sent more than its script");

  // A capture only after an acknowledged command, whatever its two status
  // bytes, and a file only once a byte of the reading came. It takes the
  // rest in order.
  const std::vector<std::uint8_t>& stream = plan.stream;
  const bool acknowledged = stream.size() > 3 && stream[0] == 0x06;
  if (!acknowledged && (n_edits > 0 || result.files.count("leitmemf.txt") != 0))
    fuzz::violated(kTarget, "a reply that is no acknowledged reading was captured: %s", fuzz::hex(stream, 3).c_str());
  const std::vector<std::uint8_t> taken(stream.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, stream.size())),
                                        stream.end());
  std::string expected;
  bool has_end = false;
  for (std::uint8_t b : taken) {
    if (b == 0x03) {
      has_end = true;
      break;
    }
    expected.push_back(static_cast<char>(b));
  }

  // With LEITMEMF_FUZZ_VERBOSE set, one line per input tells how the run went.
  if (std::getenv("LEITMEMF_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "%s: %s, printer sent %llu of %zu bytes, %llu lost (%llu told), editor %s, file %zu bytes, %zu key(s) left\n",
                 kTarget, result.exited ? "exited" : "waits for a key", static_cast<unsigned long long>(sent),
                 stream.size(), static_cast<unsigned long long>(lost),
                 static_cast<unsigned long long>(told_lost(screen_edit).value_or(0)), n_edits ? "started" : "not started",
                 n_edits ? file_edit.size() : (result.files.count("leitmemf.txt") ? result.files.at("leitmemf.txt").size() : 0),
                 result.keys_left);

  if (plan.all_obey && lost != 0)
    fuzz::violated(kTarget, "%llu bytes lost from a printer that obeyed flow control (lag %d)",
                   static_cast<unsigned long long>(lost), plan.lag);

  if (n_edits > 0) {
    // The reading ended and the editor was started on the file.
    if (n_edits != 1) fuzz::violated(kTarget, "the editor was started %llu times", static_cast<unsigned long long>(n_edits));
    if (!has_end && lost_edit == 0) fuzz::violated(kTarget, "the reading ended though no 0x03 was ever sent");
    if (file_edit.empty() || file_edit.back() != 0x1A)
      fuzz::violated(kTarget, "the capture file does not end with 1A: %s", fuzz::hex(file_edit).c_str());
    const std::string got = file_edit.substr(0, file_edit.size() - 1);
    // The status report's first window stays above the capture's.
    if (stream.size() >= 3 && stream[0] == 0x06) {
      char ack[16];
      std::snprintf(ack, sizeof ack, "  ACK %02X %02X", stream[1], stream[2]);
      const std::string shown = screen_edit.substr((4 - 1) * 80 + 34 - 1, std::string(ack).size());
      if (shown != ack) fuzz::violated(kTarget, "the status report shows \"%s\", not \"%s\"", shown.c_str(), ack);
    }
    // The warning counts what was lost by the end of the capture; bytes lost
    // later (while it waits for its key) lay beyond the end byte.
    const std::optional<std::uint64_t> told = told_lost(screen_edit);
    if (!told) {
      if (got != expected)
        fuzz::violated(kTarget, "the capture file differs from what was received, and no loss was told:\n"
                       "  file:     %s\n  expected: %s\n  (%llu bytes lost by now)",
                       fuzz::hex(got).c_str(), fuzz::hex(expected).c_str(), static_cast<unsigned long long>(lost_edit));
      char count[24];
      std::snprintf(count, sizeof count, "%04lX", static_cast<unsigned long>(got.size() + 1));
      const std::string shown = screen_edit.substr((13 - 1) * 80 + 39 - 1, std::string(count).size());
      if (shown != count) fuzz::violated(kTarget, "the count shows %s after %s bytes", shown.c_str(), count);
    } else {
      if (*told == 0 || *told > lost_edit)
        fuzz::violated(kTarget, "the operator was told of %llu lost bytes, yet %llu were lost",
                       static_cast<unsigned long long>(*told), static_cast<unsigned long long>(lost_edit));
      const std::optional<std::size_t> skips = skipped(got, taken, true);
      if (!skips || *skips > *told)
        fuzz::violated(kTarget, "the capture file is not what was received less the %llu bytes told lost:\n  file: %s",
                       static_cast<unsigned long long>(*told), fuzz::hex(got).c_str());
    }
  } else if (auto file = result.files.find("leitmemf.txt"); file != result.files.end()) {
    // The run ended inside the capture, so the file holds what was taken so
    // far; or, after a loss, at the warning before the editor, with the
    // capture complete.
    const std::string& got = file->second;
    bool sound;
    if (lost == 0) {
      sound = got.size() <= expected.size() && expected.compare(0, got.size(), got) == 0;
    } else {
      const std::optional<std::size_t> partial = skipped(got, taken, false);
      std::optional<std::size_t> whole;
      if (!got.empty() && got.back() == 0x1A) whole = skipped(got.substr(0, got.size() - 1), taken, true);
      sound = (partial && *partial <= lost) || (whole && *whole <= lost);
    }
    if (!sound)
      fuzz::violated(kTarget, "an unfinished capture file is not a beginning of what was received:\n  file:     %s\n  expected: %s",
                     fuzz::hex(got).c_str(), fuzz::hex(expected).c_str());
  }
  return 0;
}
