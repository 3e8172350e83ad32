/*
 * Runs one scenario in a forked child and brings its outcome back to the caller as a Result. run()
 * makes a temporary directory, fills it, forks, and then drains a pipe while run_child builds the
 * emulated machine and starts the program. When the run ends, the finish callback gathers screen,
 * clock, keys and report, and encode turns them into bytes that decode reads back in the parent.
 * Files travel another way: the parent collects them from the directory after the child is gone. A
 * run that hangs, dies of a signal or leaves no full result is marked as crashed.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "emulated_edge.h"
#include "platform/wire/device_line.h"

// The program's entry, renamed by the platform (pc.h is not included here:
// its renaming of `main` is for the program's files alone).
int dos_main();

namespace emulated {

// --- the key script ----------------------------------------------------------------

KeyScript& KeyScript::at(Micros time, std::uint8_t code) {
  keys_.push_back({code, false, time});
  return *this;
}

KeyScript& KeyScript::at(Micros time, const std::string& codes) {
  for (char c : codes) at(time, static_cast<std::uint8_t>(c));
  return *this;
}

KeyScript& KeyScript::key(std::uint8_t code, Micros after) {
  keys_.push_back({code, true, after});
  return *this;
}

// Each code becomes its own on-wait entry with the full delay: keys("ab", 500) stores two entries
// of 500, not one delay for the pair.
KeyScript& KeyScript::keys(const std::string& codes, Micros after) {
  for (char c : codes) key(static_cast<std::uint8_t>(c), after);
  return *this;
}

KeyScript& KeyScript::extended(std::uint8_t scan, Micros after) {
  // One keystroke, two codes: the scan code is typed together with the 0
  // (a timed key at moment 0 follows at once the key before it).
  keys_.push_back({0, true, after});
  keys_.push_back({scan, false, 0});
  return *this;
}

// --- the result ----------------------------------------------------------------------

std::uint8_t Result::char_at(int column, int row) const {
  // Coordinates count from 1, and a cell takes two bytes, character then attribute. Column 3 of
  // row 2 is cell (2 - 1) * 80 + 3 - 1 = 82, so its character is at byte 164 and its attribute at
  // 165. Outside 80 by 25 the answer is 0, which keeps the index within the 4000 bytes.
  if (column < 1 || column > 80 || row < 1 || row > 25) return 0;
  return screen[static_cast<std::size_t>(((row - 1) * 80 + column - 1) * 2)];
}

std::uint8_t Result::attr_at(int column, int row) const {
  if (column < 1 || column > 80 || row < 1 || row > 25) return 0;
  return screen[static_cast<std::size_t>(((row - 1) * 80 + column - 1) * 2 + 1)];
}

std::string Result::text(int column, int row, int length) const {
  std::string s;
  if (row < 1 || row > 25) return s;
  // Clips to the row instead of padding, so the string may be shorter than length: column 78 with
  // length 5 gives the three characters of columns 78 to 80, and column 0 with length 3 gives
  // columns 1 and 2.
  for (int c = std::max(column, 1); c < column + length && c <= 80; ++c) {
    s.push_back(static_cast<char>(char_at(c, row)));
  }
  return s;
}

namespace {

namespace fs = std::filesystem;

// How long a run may take in real time before it is taken for hung. Virtual
// waits cost nothing, so only a program spinning without platform calls, or
// a fault of the harness itself, comes near it.
constexpr auto kRealTimeLimit = std::chrono::seconds(120);

// --- the result on its way from the child to the parent ---------------------------

class Encoder {
 public:
  void number(std::uint64_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void text(const std::string& s) {
    number(s.size());
    bytes_ += s;
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Reads back what Encoder wrote, in the same order. It holds a reference, so the byte string must
// outlive it; running short throws, which decode turns into a false return.
class Decoder {
 public:
  explicit Decoder(const std::string& bytes) : bytes_(bytes) {}
  std::uint64_t number() {
    std::uint64_t v = 0;
    if (bytes_.size() - at_ < sizeof v) throw std::runtime_error("short");
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::string text() {
    std::uint64_t n = number();
    // at_ stays within the size, so the subtraction cannot wrap; testing at_ + n instead could
    // overflow on a huge length from broken bytes.
    if (bytes_.size() - at_ < n) throw std::runtime_error("short");
    std::string s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

// A mark at the start, so that nothing else the child might write on the
// pipe passes for a result.
constexpr std::uint64_t kMagic = 0x6C65'6974'6D65'6D66;  // "leitmemf"

// The order of fields is the whole format: decode must read them in the same sequence, so a new
// field has to go into both functions at the same place.
std::string encode(const Result& r) {
  Encoder e;
  e.number(kMagic);
  // Widening to a signed 64-bit value first keeps the sign: -1 travels as all one bits and decode
  // narrows it back to -1.
  e.number(static_cast<std::uint64_t>(static_cast<std::int64_t>(r.exit_code)));
  e.number(r.exited);
  e.number(r.stalled);
  e.number(r.timed_out);
  e.text(r.stall_report);
  e.number(r.time);
  e.text(std::string(r.screen.begin(), r.screen.end()));
  e.number(static_cast<std::uint64_t>(r.cursor_column));
  e.number(static_cast<std::uint64_t>(r.cursor_row));
  e.number(r.shell_commands.size());
  for (const std::string& c : r.shell_commands) e.text(c);
  e.text(r.report);
  e.number(r.keys_left);
  e.number(r.keys_dropped);
  e.text(r.said_at_exit);
  return std::move(e.bytes());
}

bool decode(const std::string& bytes, Result& r) {
  try {
    Decoder d(bytes);
    if (d.number() != kMagic) return false;
    r.exit_code = static_cast<int>(static_cast<std::int64_t>(d.number()));
    r.exited = d.number() != 0;
    r.stalled = d.number() != 0;
    r.timed_out = d.number() != 0;
    r.stall_report = d.text();
    r.time = d.number();
    std::string screen = d.text();
    // The screen is a fixed array, so a text of another length must be turned away before the
    // copy, which would run past the end if it were longer.
    if (screen.size() != r.screen.size()) return false;
    std::copy(screen.begin(), screen.end(), r.screen.begin());
    r.cursor_column = static_cast<int>(d.number());
    r.cursor_row = static_cast<int>(d.number());
    std::uint64_t commands = d.number();
    for (std::uint64_t i = 0; i < commands; ++i) r.shell_commands.push_back(d.text());
    r.report = d.text();
    r.keys_left = d.number();
    r.keys_dropped = d.number();
    r.said_at_exit = d.text();
    return d.at_end();
  } catch (const std::runtime_error&) {
    return false;
  }
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the parent is gone: nobody to tell
    done += static_cast<std::size_t>(n);
  }
}

// The screen as text for a report: one line per row, trailing blanks cut.
std::string screen_text(const pc::TextConsole& console) {
  std::string s;
  for (int row = 1; row <= pc::TextConsole::kRows; ++row) {
    std::string line;
    for (int column = 1; column <= pc::TextConsole::kColumns; ++column) {
      line.push_back(static_cast<char>(console.char_at(column, row)));
    }
    // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line
    // is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    s += line;
    s += '\n';
  }
  return s;
}

// --- the child: one run of the program --------------------------------------------------

[[noreturn]] void run_child(const Scenario& scenario, const std::string& dir, int out_fd) {
  if (::chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "emulated PC: cannot enter %s: %s\n", dir.c_str(), std::strerror(errno));
    ::_exit(127);
  }

  if (scenario.file_size_limit) {
    // The soft limit only, so that a run may make room again.
    rlimit limit{};
    // By default SIGXFSZ would kill the process at the limit; ignored, it lets the write fail with
    // an error the program can handle. The comma expression sets rlim_cur after getrlimit has
    // filled the struct, so the hard limit is passed back unchanged.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur = *scenario.file_size_limit, ::setrlimit(RLIMIT_FSIZE, &limit) != 0)) {
      std::fprintf(stderr, "emulated PC: cannot limit the size of files: %s\n", std::strerror(errno));
      ::_exit(127);
    }
  }

  // finish captures these pointers by reference because the edge needs the callback before edge
  // and machine exist. Both must be set before finish is called.
  EmulatedEdge* edge = nullptr;
  pc::Machine* machine = nullptr;
  bool finishing = false;

  auto finish = [&](EmulatedEdge::Ending how, int code, const std::string& why) {
    // scenario.report runs inside finish and could end the run once more, which would enter here
    // again; aborting lets the parent see a signal instead of an endless recursion.
    if (finishing) {
      std::fputs("emulated PC: the report of a finished run tried to end the run again\n", stderr);
      std::abort();
    }
    finishing = true;
    edge->wind_up();
    Result r;
    r.exit_code = code;
    r.exited = how == EmulatedEdge::Ending::exited;
    r.stalled = how == EmulatedEdge::Ending::stalled;
    r.timed_out = how == EmulatedEdge::Ending::timed_out;
    r.time = edge->now();
    const pc::TextConsole& console = machine->console();
    // The screen is copied before scenario.report runs, so whatever the report does to the console
    // does not show in Result::screen.
    std::copy_n(console.memory(), r.screen.size(), r.screen.begin());
    r.cursor_column = console.cursor_column();
    r.cursor_row = console.cursor_row();
    if (!r.exited) {
      r.stall_report = why + "\nthe screen, cursor at column " + std::to_string(r.cursor_column) + ", row " +
                       std::to_string(r.cursor_row) + ":\n" + screen_text(console);
    }
    r.keys_left = edge->keys_left();
    r.keys_dropped = edge->keys_dropped();
    r.said_at_exit = edge->said_at_exit();
    if (scenario.report) r.report = scenario.report(*machine);
    r.shell_commands = edge->shell_commands();
    std::fflush(nullptr);
    write_all(out_fd, encode(r));
    ::_exit(0);
  };

  // Both live until the process ends; it ends with _exit, never returning
  // here, so they are never destroyed under the program's feet.
  EmulatedEdge edge_object(scenario.keys, scenario.time_limit, scenario.shell, finish);
  edge_object.set_child_time(scenario.child_time);
  edge = &edge_object;
  pc::Machine machine_object(edge_object);
  machine = &machine_object;
  pc::set_machine(machine);
  for (int com = 0; com < pc::Machine::kPorts; ++com) {
    machine->attach(com, std::make_unique<wire::NullLine>());
  }
  if (scenario.setup) scenario.setup(*machine);

  int code = scenario.program ? scenario.program() : dos_main();
  edge->terminate(code);
}

// --- the parent ----------------------------------------------------------------------

std::string make_run_directory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  pattern += "/leitmemf-run-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  return name.data();
}

void place_files(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    fs::path path = fs::path(dir) / name;
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot place " + path.string());
  }
}

// Gives the owner back what `prepare` may have taken away, so that what is
// left can be read and removed.
void restore_permissions(const fs::path& dir) {
  std::error_code ec;
  // The top directory comes first, because without its permissions the iterator could not open it.
  // In the same way a subdirectory is opened up when visited, before increment descends into it.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Changing permissions follows links, so a link is passed over to keep files outside the run
    // directory as they are.
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    } else {
      fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    }
  }
}

// Looks at the top level alone and keys by bare file name: files in subdirectories and links are
// left out. A file that cannot be opened appears with empty content.
std::map<std::string, std::string> collect_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// Everything the child writes, until it closes the pipe or the real-time
// limit passes (then false).
bool read_child(int fd, std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kRealTimeLimit;
  char chunk[65536];
  for (;;) {
    // The time left is worked out anew on each pass, so neither interruptions nor a steady trickle
    // of output extend the limit. Less than a millisecond left rounds to 0 and counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

// prepare runs in the parent, but setup, program, shell and report run in the child on a copy of
// memory, so variables they change keep their old values in the caller; the text from report is
// the way back.
Result run(const Scenario& scenario) {
  const std::string dir = make_run_directory();
  try {
    place_files(dir, scenario.files);
    if (scenario.prepare) scenario.prepare(dir);
  } catch (...) {
    restore_permissions(dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    throw;
  }

  int pipe_fds[2];
  // O_CLOEXEC closes both ends in programs the child executes. One that kept the write end would
  // delay the end of file read_child waits for; the parent closes its own copy for the same
  // reason.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  // Nothing buffered may be written twice, by the parent and by the child.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    run_child(scenario, dir, pipe_fds[1]);
  }
  ::close(pipe_fds[1]);

  std::string bytes;
  // Reading comes before waitpid: a pipe holds a limited amount, and a child blocked on a full one
  // would not exit.
  const bool ended = read_child(pipe_fds[0], bytes);
  ::close(pipe_fds[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  Result result;
  const bool complete = decode(bytes, result);
  // The time limit is tested first, because the SIGKILL sent above would otherwise be reported as
  // a death by signal.
  if (!ended) {
    result.crashed = true;
    result.stall_report = "the run was still going after " + std::to_string(kRealTimeLimit.count()) +
                          " s of real time and was killed";
  } else if (WIFSIGNALED(status)) {
    result.crashed = true;
    const int sig = WTERMSIG(status);
    result.stall_report = "the run died of signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  } else if (!complete) {
    result.crashed = true;
    result.stall_report = "the run ended without a result, exit status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }

  // Must precede the collecting and removing, since prepare or the program may have withdrawn the
  // right to read or enter.
  restore_permissions(dir);
  result.files = collect_files(dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return result;
}

}  // namespace emulated
