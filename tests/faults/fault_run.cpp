/*
 * Runs one scenario on the emulated machine and brings back what happened inside it, and supplies
 * the reference values the tests compare that with. The hooks given to the emulator gather state
 * in a shared Child; the report hook packs it into a string, and run() unpacks that string into a
 * Record. Separately, model_reply() drives a printer model directly and capture_of() turns its
 * reply into the expected file. The remaining helpers turn screen memory and raw bytes into
 * readable text.
 */
#include "fault_run.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "serial.h"

namespace faults {

namespace {

// Numbers go out as eight raw bytes in the machine's own order, texts as a length and then their
// bytes. Nothing marks a field's type, so it must be read back in the order it was written.
class Writer {
 public:
  void number(std::uint64_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void text(const std::string& s) {
    number(s.size());
    bytes_ += s;
  }
  std::string bytes_;
};

// Keeps a reference, not a copy, so the string must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  std::uint64_t number() {
    std::uint64_t v = 0;
    // at_ never passes the end, so this subtraction cannot wrap.
    if (bytes_.size() - at_ < sizeof v) throw std::runtime_error("the record is short");
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::string text() {
    const std::uint64_t n = number();
    // Comparing with what remains avoids at_ + n, which could overflow on a garbled length.
    if (bytes_.size() - at_ < n) throw std::runtime_error("the record is short");
    std::string s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

// The pieces a run's child keeps, reached by its setup, shell and report.
struct Child {
  // Neither pointer owns anything: the line owns the printer, and the line itself is handed to the
  // machine in run().
  WatchedPrinter* printer = nullptr;
  wire::DeviceLine* line = nullptr;
  std::string editor_screen;
};

// The length counts the command and the two checksum bytes, low byte first. For 1B 13 it is 4 and
// the sum is 2E, giving 02 04 00 1B 13 2E 00.
std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& command) {
  const std::size_t length = command.size() + 2;
  std::vector<std::uint8_t> f = {0x02, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
  unsigned sum = 0;
  for (std::uint8_t b : command) {
    f.push_back(b);
    sum += b;
  }
  f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  f.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
  return f;
}

}  // namespace

// The field order here must match decode() exactly; each list is preceded by its count.
std::string Record::encode() const {
  Writer w;
  w.text(delivered);
  w.number(frames.size());
  for (const auto& f : frames) w.text(f);
  w.number(printer_sent);
  w.number(lost);
  w.number(ring_empty);
  w.number(seen.size());
  for (const auto& s : seen) {
    w.number(s.size());
    for (Micros t : s) w.number(t);
  }
  w.text(editor_screen);
  return w.bytes_;
}

Record Record::decode(const std::string& bytes) {
  Record r;
  if (bytes.empty()) return r;  // the child never got to its report
  Reader in(bytes);
  r.delivered = in.text();
  for (std::uint64_t n = in.number(); n > 0; --n) r.frames.push_back(in.text());
  r.printer_sent = in.number();
  r.lost = in.number();
  r.ring_empty = in.number() != 0;
  for (std::uint64_t n = in.number(); n > 0; --n) {
    std::vector<Micros> s;
    for (std::uint64_t k = in.number(); k > 0; --k) s.push_back(in.number());
    r.seen.push_back(std::move(s));
  }
  r.editor_screen = in.text();
  return r;
}

Outcome run(const RunSetup& setup) {
  auto child = std::make_shared<Child>();
  Scenario s;
  s.keys = setup.keys;
  s.prepare = setup.prepare;
  s.file_size_limit = setup.file_size_limit;
  s.setup = [child, setup](pc::Machine& m) {
    auto printer = std::make_unique<WatchedPrinter>(setup.faults, setup.watch);
    printer->set_reading_size(setup.size);
    // Taken before the move below, which leaves the unique_ptr empty.
    child->printer = printer.get();
    auto line = std::make_unique<wire::DeviceLine>(std::move(printer));
    child->line = line.get();
    m.attach(0, std::move(line));
    if (setup.arrange) setup.arrange(*child->printer);
  };
  s.shell = [child](const char*) {
    const std::uint8_t* m = pc::machine().console().memory();
    // Copied at this moment, because the program goes on drawing in the same memory after the
    // editor returns.
    child->editor_screen.assign(reinterpret_cast<const char*>(m), 4000);
    return 0;
  };
  s.report = [child](pc::Machine&) {
    Record r;
    for (const auto& b : child->line->delivered()) r.delivered.push_back(static_cast<char>(b.value));
    for (const auto& f : child->printer->frames()) r.frames.emplace_back(f.begin(), f.end());
    r.printer_sent = child->printer->sent();
    r.lost = perdidos;
    r.ring_empty = tem_dado == 0;
    r.seen = child->printer->seen();
    r.editor_screen = child->editor_screen;
    return r.encode();
  };
  Outcome out;
  out.result = emulated::run(s);
  out.record = Record::decode(out.result.report);
  return out;
}

std::string model_reply(const printer::Faults& faults, std::optional<std::uint64_t> size,
                        const std::vector<std::uint8_t>& command) {
  printer::Faults f = faults;
  f.noise.clear();  // noise is no answer to a command
  printer::FiscalPrinter p(printer::FiscalMemory::sample(), f);
  p.set_reading_size(size);
  p.pc_outputs(true, true, 0);
  Micros t = 0;
  for (std::uint8_t b : framed(command)) p.receive(b, t);
  std::string reply;
  for (;;) {
    const Micros ready = p.next_ready(t);
    if (ready == pc::kNever) break;
    t = ready;
    std::optional<std::uint8_t> b = p.next_byte(t);
    // The model may have nothing to give at the moment it named; stepping one microsecond keeps
    // the loop from asking about the same instant forever.
    if (!b) {
      ++t;
      continue;
    }
    reply.push_back(static_cast<char>(*b));
    t += 1042;
  }
  return reply;
}

std::string capture_of(const std::string& reply, bool& ended) {
  ended = false;
  if (reply.empty()) return {};
  if (reply.size() <= 3) return {};
  std::string data = reply.substr(3);
  // The search starts after the first three bytes, so a 0x03 among them ends nothing. 06 00 00 41
  // 42 03 gives 41 42 1A; without the 03 it gives 41 42.
  const std::size_t end = data.find('\x03');
  if (end == std::string::npos) return data;
  ended = true;
  return data.substr(0, end) + "\x1A";
}

std::string screen_text(const std::string& memory) {
  std::string s;
  for (std::size_t row = 0; row < 25 && (row + 1) * 160 <= memory.size(); ++row) {
    std::string line;
    for (std::size_t col = 0; col < 80; ++col) line.push_back(memory[(row * 80 + col) * 2]);
    // On a blank row the search returns npos, and npos + 1 is 0, so the whole row is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    s += line + "\n";
  }
  return s;
}

std::string screen_text(const Result& r) {
  return screen_text(std::string(r.screen.begin(), r.screen.end()));
}

std::string text_at(const std::string& memory, int column, int row, int length) {
  std::string t;
  for (int c = column; c < column + length && c <= 80; ++c) {
    // Two bytes per cell: column 39 of row 13 is at (12 * 80 + 38) * 2 = 1996.
    const std::size_t at = static_cast<std::size_t>(((row - 1) * 80 + c - 1) * 2);
    if (at < memory.size()) t.push_back(memory[at]);
  }
  return t;
}

std::string hex(const std::string& bytes, std::size_t limit) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    // Without the inner cast, a byte such as C6 would be sign-extended where char is signed.
    std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
    s += b;
  }
  if (bytes.size() > limit) s += "... (" + std::to_string(bytes.size()) + " bytes)";
  return s;
}

::testing::AssertionResult ordered_subsequence(const std::string& part, const std::string& whole) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    at = whole.find(part[i], at);
    if (at == std::string::npos) {
      return ::testing::AssertionFailure() << "byte " << i << " of " << part.size() << " ("
                                           << hex(part.substr(i, 1)) << ") is out of order";
    }
    // Moves past the match so that one byte of whole cannot serve twice: "aa" is not found in
    // "ab".
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace faults
