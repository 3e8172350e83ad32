/*
 * Stands in for the person at the PC during a reading nobody attends. Cells the program draws are
 * copied into a screen kept here; settle() shows that copy to the operator, passes the operator's
 * keys back as typed input, and reports its lines and the capture's progress through the host's
 * error writer. The program's capture file is made and checked under the output path where one was
 * given. At the end leaving() closes the report and gives the exit status.
 */
#include "platform/host/unattended.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/host/cli/prefix.h"
#include "platform/host/edge.h"

namespace host {
namespace {

constexpr pc::Micros kSecond = 1'000'000;
// The name as the program itself uses it. start() spells the same default for its refusal check,
// so the two must agree.
constexpr const char* kFileName = "leitmemf.txt";

// Cut to tenths, not rounded: 12,380,000 µs gives 123 tenths, "12.3 s".
std::string elapsed(pc::Micros span) {
  const auto tenths = static_cast<unsigned long long>(span / 100'000);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Every "leitmemf.txt" of the program's line, as the file's own name.
std::string renamed(std::string line, const std::string& name) {
  if (name.empty()) return line;
  // The search goes on behind the inserted name. A name that itself holds the searched text, such
  // as "old-leitmemf.txt", would otherwise be found again without end.
  for (std::size_t at = line.find(kFileName); at != std::string::npos; at = line.find(kFileName, at + name.size()))
    line.replace(at, std::strlen(kFileName), name);
  return line;
}

}  // namespace

// --- standard error -----------------------------------------------------------

void ErrorReport::end_progress() {
  if (!shown_) return;
  write_("\n");
  shown_ = false;
}

// An open progress row is ended first, or the message would be appended to it.
void ErrorReport::line(const std::string& text) {
  end_progress();
  write_(prefixed(text + "\n"));
}

// The rate is the average since the first byte: 4800 bytes in 5,000,000 µs give 960 bytes/s. With
// no time passed it is "-", which also avoids dividing by zero.
std::string ErrorReport::progress_text(const Operator::Progress& p, pc::Micros now) {
  const pc::Micros span = now > p.started ? now - p.started : 0;
  std::string text = "receiving: " + std::to_string(p.bytes) + " bytes, ";
  text += span > 0 ? std::to_string(p.bytes * kSecond / span) : std::string("-");
  text += " bytes/s, " + elapsed(span);
  return text;
}

void ErrorReport::progress(const Operator::Progress& p, pc::Micros now, bool last) {
  if (!last) {
    const pc::Micros every = terminal_ ? kTerminalEvery : kPipeEvery;
    // The first report always passes. After that a terminal skips a count that has not moved,
    // while a pipe repeats it at its own interval.
    if (any_ && (now - given_at_ < every || (terminal_ && p.bytes == given_bytes_))) return;
  }
  any_ = true;
  given_at_ = now;
  given_bytes_ = p.bytes;
  const std::string text = prefixed(progress_text(p, now));
  if (!terminal_) {
    write_(text + "\n");
    return;
  }
  // In place: back to the line's start, the new text, blanks over what a
  // longer one left.
  std::string drawn = "\r" + text;
  // A 40-character text after one of 43 gets three blanks. The width kept is the text's alone,
  // since the blanks have already wiped the rest.
  if (text.size() < width_) drawn.append(width_ - text.size(), ' ');
  width_ = text.size();
  write_(drawn);
  shown_ = true;
  if (last) end_progress();
}

// --- the output file --------------------------------------------------------------

std::string file_refusal(const std::string& path, int error) {
  std::string why;
  switch (error) {
    case ENOENT: why = "its folder does not exist"; break;
    case ENOTDIR: why = "a part of its path is not a folder"; break;
    case EACCES: why = "its folder may not be written (permission denied)"; break;
    case EROFS: why = "its folder is on a read-only disk"; break;
    case ELOOP: why = "is a symbolic link"; break;
    case EISDIR: why = "is a folder"; break;
    case EINVAL: why = "is not a plain file (a FIFO, a device or a socket)"; break;
    case EPERM: why = "is another user's file, in a folder that keeps it from being replaced"; break;
    case EBUSY: why = "another leitmemf is writing it"; break;
    case ETXTBSY: why = "another program has it open"; break;
    case ENODEV: why = "is the name of a device"; break;
    case EILSEQ: why = "is no valid file name"; break;
    default: why = std::strerror(error); break;
  }
  return path + ": " + why + ": refused";
}

// A default device is named only if default ports are on and the host has one; it has not been
// opened yet, hence "where present".
std::string port_text(const Options& options, int port, const std::string& default_device) {
  const PortChoice& choice = options.ports[static_cast<std::size_t>(port)];
  switch (choice.kind) {
    case PortChoice::Kind::kDevice:
      return choice.device;
    case PortChoice::Kind::kPrinter:
      return "the built-in printer";
    case PortChoice::Kind::kAbsent:
      return "none";
    case PortChoice::Kind::kDefault:
      break;
  }
  return options.default_ports && !default_device.empty() ? default_device + " (where present)" : "none";
}

// --- the unattended reading -----------------------------------------------------------

Unattended::Unattended(const Options& options, const std::string& port, Host host)
    : operator_(options.read.value_or(Reading{}), static_cast<pc::Micros>(options.wait_seconds) * kSecond),
      output_(options.output),
      host_(std::move(host)),
      report_(host_.write_error, host_.error_is_terminal) {
  // report_ is built from host_'s members, so the class must declare host_ before report_: members
  // are initialised in the order of declaration.
  report_.line("COM1: " + port);
}

void Unattended::say_lines() {
  // The program's windows name leitmemf.txt: the transcript names the file.
  for (const std::string& line : operator_.take_lines()) report_.line(renamed(line, output_));
}

// Two bytes a cell, row and column from 0: row 1, column 2 lies at (80 + 2) * 2 = 164. The
// operator looks later, so many cells cost one look.
void Unattended::put(int row, int column, std::uint8_t character, std::uint8_t attribute) {
  std::uint8_t* cell = seen_.memory() + (row * pc::TextConsole::kColumns + column) * 2;
  cell[0] = character;
  cell[1] = attribute;
  changed_ = true;
}

void Unattended::scrolled_out(const pc::TextConsole& console, std::uint64_t seen) {
  const std::uint64_t end = console.scrolled();
  // The console keeps only its latest rows, so older ones are passed over. Were 10 kept, with 25
  // scrolled and 12 seen, rows 15 to 24 would be given. The comparison keeps the unsigned
  // difference from wrapping.
  const std::uint64_t kept = end > pc::TextConsole::kScrolledKept ? end - pc::TextConsole::kScrolledKept : 0;
  for (std::uint64_t n = std::max(seen, kept); n < end; ++n) operator_.scrolled_out(console.scrolled_row(n));
}

pc::Micros Unattended::keys_due() const {
  // A screen to look at or a wait to answer: at once. A capture's progress
  // is given on its own pace even while the screen stands still.
  if (changed_ || asked_) return 0;
  const pc::Micros key = operator_.key_due();
  if (operator_.capturing()) return std::min(key, last_now_ + ErrorReport::kTerminalEvery);
  return key;
}

void Unattended::look(pc::Micros now) {
  if (!changed_) return;
  changed_ = false;
  operator_.look(seen_, now);
}

// The look comes first, so that both kinds of key are chosen from the current screen.
void Unattended::settle(pc::Micros now, ScreenEvents& events) {
  last_now_ = now;
  look(now);
  if (const std::string key = operator_.key(now); !key.empty())
    events.typed({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  if (asked_) {
    // Cleared so that one ask gets one answer; left set, it would keep keys_due() at 0.
    asked_ = false;
    const std::string answer = operator_.answer(seen_, now);
    events.typed({reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()});
  }
  // Asked after the keys, since an answer may end the capture. The change from capturing to not
  // gives the closing count once, ahead of the lines that say how it ended.
  const bool capturing = operator_.capturing();
  if (const auto p = operator_.progress()) {
    if (capturing) report_.progress(*p, now);
    if (was_capturing_ && !capturing) report_.progress(*p, now, true);
  }
  was_capturing_ = capturing;
  say_lines();
}

bool Unattended::start_child(const char*) {
  // The screen drawn just before (the capture's last count) is seen first.
  look(last_now_);
  // Nothing is run: the start of the editor is itself the sign that the reading was saved, and
  // true tells the program it started.
  operator_.editor_started();
  return true;
}

std::FILE* Unattended::create_file(const char* name) {
  // Only the program's own capture name is redirected; another name goes to the host as it is.
  // check_file() must choose the same way, or it would check a different file.
  const bool ours = std::strcmp(name, kFileName) == 0 && !output_.empty();
  return host_.create_file(ours ? output_.c_str() : name);
}

bool Unattended::check_file(const char* name, std::string& kept, int& error) {
  const bool ours = std::strcmp(name, kFileName) == 0 && !output_.empty();
  const char* file = ours ? output_.c_str() : name;
  // A host without a check counts as passed.
  if (!host_.check_file || host_.check_file(file, kept, error)) return true;
  report_.line(replaced_line(file, kept, error));
  return false;
}

int Unattended::leaving(int code, std::string& said) {
  look(last_now_);
  // Needed when the program ends in mid-capture, before settle() could close the progress.
  if (const auto p = operator_.progress(); p && was_capturing_) report_.progress(*p, last_now_, true);
  was_capturing_ = false;
  say_lines();
  const std::string file = output_.empty() ? kFileName : output_;
  const int status = operator_.exit_status(code);
  // The program's own last line says what the file holds, wherever a
  // reading was asked for; the others are the operator's.
  if (!said.empty()) {
    const std::string line = renamed(said, output_);
    // The program's line brings its own prefix, and line() adds one, so the first is taken off.
    // Clearing `said` marks the line as taken.
    report_.line(std::string(unprefixed(line)));
    said.clear();
    return status;
  }
  // Reached only when the program left no last line; a status not listed, such as 0, adds nothing.
  switch (status) {
    case 1:
      report_.line("the reading was not saved in " + file);
      break;
    case 3:
      report_.line("the reading was given up: " + file + " is unchanged");
      break;
    case 4:
      report_.line("the printer refused the reading");
      break;
    case 5:
      report_.line(operator_.outcome() == Operator::Outcome::kLineBusy
                       ? "no printer was detected on COM1: the line kept sending"
                       : "no printer was detected on COM1");
      break;
    default:
      break;
  }
  return status;
}

}  // namespace host
