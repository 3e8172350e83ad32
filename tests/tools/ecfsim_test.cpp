// ecfsim, the printer simulator: its options, and the program itself served
// on a pseudo-terminal and talked to through the host serial line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/cli/command_line.h"
#include "platform/linux/serial/serial_port.h"
#include "printer/frame.h"
#include "../linux/serial/pty.h"
#include "sim_options.h"

// Checks the printer simulator at two levels. The option tests call the parser in-process through
// parse and look at the resulting fields or the error text. The program tests start the built
// executable with Simulator, which learns the pseudo-terminal's path from the first line the child
// prints; connect then opens that path as a host line, send writes a framed command, and
// receive_from collects the reply. Where a record file is asked for, it is compared with the bytes
// received, so that both ends of the line have to agree.
extern char** environ;

namespace {

using serial_test::receive_from;
using Bytes = std::vector<std::uint8_t>;

// --- options -----------------------------------------------------------------------

std::optional<ecfsim::Options> parse(std::vector<std::string> args, std::string* error = nullptr) {
  // The parser gets a string of its own in every call, so a caller that does not need the message
  // can leave the pointer out.
  std::string e;
  auto o = ecfsim::parse_options(args, e);
  if (error) *error = e;
  return o;
}

TEST(EcfsimOptions, TakeEveryMisbehaviourAndSize) {
  auto o = parse({"--fast", "--noise", "01", "0xfe", "--status", "80", "01", "--first-byte", "41",
                  "--status-bytes", "1", "--reply-delay", "250", "--flow-lag", "7", "--days", "12",
                  "--size", "8M", "--silent", "--nak", "--ignore-flow", "--truncate", "--record", "r.bin",
                  "--device", "/dev/pts/9", "--baud", "2400", "--once"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->fast);
  // Bytes are read as hexadecimal, with or without the 0x prefix.
  EXPECT_EQ(o->faults.noise, (Bytes{0x01, 0xFE}));
  EXPECT_EQ(o->faults.status1, 0x80);
  EXPECT_EQ(o->faults.status2, 0x01);
  EXPECT_EQ(o->faults.first_byte, std::optional<std::uint8_t>(0x41));
  EXPECT_EQ(o->faults.status_bytes, 1);
  // The option is in milliseconds and the field in microseconds: 250 becomes 250'000.
  EXPECT_EQ(o->faults.reply_delay, 250'000u);
  EXPECT_EQ(o->faults.flow_lag, 7);
  EXPECT_EQ(o->days, 12);
  // The suffix M counts in units of 2^20, so 8M is 8,388,608 bytes.
  EXPECT_EQ(o->size, std::optional<std::uint64_t>(8u << 20));
  EXPECT_TRUE(o->faults.silent && o->faults.nak && o->faults.ignore_flow_control && o->faults.truncate);
  EXPECT_EQ(o->record, std::optional<std::string>("r.bin"));
  EXPECT_EQ(o->device, std::optional<std::string>("/dev/pts/9"));
  EXPECT_EQ(o->baud, 2400u);
  EXPECT_TRUE(o->once);

  // A reading without end; a flood, unpaced.
  auto endless = parse({"--endless"});
  ASSERT_TRUE(endless);
  EXPECT_TRUE(endless->faults.truncate);
  EXPECT_EQ(endless->size, std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max()));
  auto flood = parse({"--flood"});
  ASSERT_TRUE(flood);
  EXPECT_TRUE(flood->faults.flood && flood->fast);

  auto healthy = parse({});
  ASSERT_TRUE(healthy);
  EXPECT_FALSE(healthy->fast);
  EXPECT_FALSE(healthy->faults.silent);
  // The size is an optional: this checks that none was given, not that it is zero.
  EXPECT_FALSE(healthy->size);
  EXPECT_EQ(healthy->baud, 9600u);
}

// Values after "=" or as the next argument alike; the further bytes of
// --status and --noise as arguments of their own.
TEST(EcfsimOptions, TakeValuesEitherWay) {
  auto o = parse({"--days=12", "--baud", "2400", "--status=80", "01", "--noise=41", "42", "--record=r.bin",
                  "--fast", "--version"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->days, 12);
  EXPECT_EQ(o->baud, 2400u);
  EXPECT_EQ(o->faults.status1, 0x80);
  EXPECT_EQ(o->faults.status2, 0x01);
  EXPECT_EQ(o->faults.noise, (Bytes{0x41, 0x42}));
  EXPECT_EQ(o->record, std::optional<std::string>("r.bin"));
  EXPECT_TRUE(o->fast);
  EXPECT_TRUE(o->version);
  std::string error;
  // parse overwrites the string on every call, so one variable serves all the refusals and each
  // message belongs to the call just above it.
  EXPECT_FALSE(parse({"--fast=yes"}, &error));
  EXPECT_EQ(error, "option --fast takes no value");
  EXPECT_FALSE(parse({"--days"}, &error));
  EXPECT_EQ(error, "option --days needs a value");
  EXPECT_FALSE(parse({"--days=x"}, &error));
  EXPECT_EQ(error, "--days: not a number from 0 to 9999: x");
}

TEST(EcfsimProgram, ShowsTheOneVersion) {
  std::FILE* p = ::popen(ECFSIM_PATH " --version", "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  // Closed before the assertion on the output, so that a child that printed nothing is still
  // reaped. The result is a wait status; 0 means a normal exit with code 0.
  EXPECT_EQ(::pclose(p), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(line), "ecfsim " + host::program_version() + "\n");
}

TEST(EcfsimOptions, RefuseWhatTheyCannotMean) {
  // Among these are a value too big for a byte (123 in hexadecimal), a missing value, one status
  // byte where two are needed, and an option standing where --noise wants its first byte, which
  // must not be swallowed as a value.
  const std::vector<std::vector<std::string>> wrong = {
      {"--first-byte", "123"}, {"--first-byte"},       {"--status", "80"},  {"--status-bytes", "3"},
      {"--noise"},             {"--noise", "--fast"},  {"--noise", "zz"},   {"--days", "x"},
      {"--size", "-1"},        {"--reply-delay", "1s"}, {"--baud", "0"},     {"--colour"},
  };
  for (const auto& args : wrong) {
    std::string error;
    EXPECT_FALSE(parse(args, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

// --- the program ---------------------------------------------------------------------

double cpu_seconds(pid_t pid) {
  // Adds up user and system time from Linux's /proc. The process must still exist, so call this
  // before it has been reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The command name, field 2, stands in parentheses and may itself hold blanks or parentheses, so
  // counting starts after the last one. Skipping two characters, ")" and the blank, lands on field
  // 3, which is why the loop begins at 3.
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoul(f);
    if (i == 15) stime = std::stoul(f);
  }
  // Both fields count clock ticks: 7 + 3 ticks at 100 a second give 0.1 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One ecfsim process, ended with SIGTERM when the test is done with it.
class Simulator {
 public:
  // Returns once the child has printed its first line, or has ended or stayed quiet. If that line
  // is not the expected announcement, path_ stays empty, which tests use to tell that nothing is
  // being served.
  explicit Simulator(std::vector<std::string> args) {
    int out[2];
    // Both ends close by themselves when the child executes; only the copy made on descriptor 1
    // survives. With the parent's write end closed below as well, the child's exit shows as end of
    // file in read_line.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Inserted before any pointer is taken, since the insertion may move the strings that argv
    // points into.
    args.insert(args.begin(), ECFSIM_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, ECFSIM_PATH, &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start ecfsim");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    std::string line = read_line(3000);
    const std::string prefix = "ecfsim: printer on ";
    if (line.rfind(prefix, 0) == 0) path_ = line.substr(prefix.size());
  }
  ~Simulator() {
    // wait sets pid_ to -1 once the child is reaped. Without this check, kill would get -1, which
    // signals every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait(5000);
    }
    ::close(out_);
  }
  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }
  // Waits up to `ms` for the process to end; gives its exit code, or -1.
  int wait(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes this return 0 while the child runs, so the loop looks again every 10 ms
      // until the deadline. After that the child is killed and reaped, leaving no zombie.
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        // An end by signal is reported the way a shell does: SIGTERM, 15, gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::poll(nullptr, 0, 10);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }

 private:
  std::string read_line(int ms) {
    std::string line;
    char c;
    while (true) {
      pollfd p{out_, POLLIN, 0};
      // The timeout applies to each character, not to the whole line. Polling first keeps read
      // from blocking; on a timeout, end of file or error the caller gets whatever had arrived.
      if (::poll(&p, 1, ms) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string path_;
};

Bytes frame(const std::string& command) {
  Bytes c(command.begin(), command.end());
  return printer::make_frame(c);
}

// The bare command, without the framing that frame() adds.
const std::string kStatusRequest = "\x1B\x13";
// The literal is split because a hexadecimal escape takes every hex digit that follows: joined,
// the digits of the dates would become part of \x08.
const std::string kReading = "\x1B\x08" "010195311295R";

std::unique_ptr<host::HostLine> connect(const Simulator& sim) {
  std::string error;
  auto line = linux_host::open_serial_line(sim.path(), error);
  // This records a failure but does not stop the test, so callers assert on the returned pointer
  // before using it.
  EXPECT_NE(line, nullptr) << error;
  if (line) line->set_outputs(true, true, 0);
  return line;
}

void send(pc::Line& line, const Bytes& bytes) {
  for (std::uint8_t b : bytes) {
    int tries = 0;
    while (!line.transmit(b, 0)) {
      // A refused byte is offered again after 1 ms, and the thousandth refusal fails the test. The
      // assertion leaves only this function; the caller carries on.
      ASSERT_LT(++tries, 1000) << "the simulator does not read";
      ::poll(nullptr, 0, 1);
    }
  }
}

Bytes file_bytes(const std::string& path) {
  // A file that cannot be opened reads as empty.
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

class TempFile {
 public:
  TempFile() {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array. Only the
    // name is kept, as the simulator opens the file by path.
    char tmpl[] = "/tmp/ecfsim_test.XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    path_ = tmpl;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ReplyCase {
  std::vector<std::string> args;
  Bytes reply;
};

TEST(Ecfsim, AnswersTheStatusRequestAsItIsTold) {
  const ReplyCase cases[] = {
      {{}, {0x06, 0x00, 0x00}},
      {{"--status", "80", "01"}, {0x06, 0x80, 0x01}},
      {{"--nak"}, {0x15}},
      {{"--first-byte", "41"}, {0x41}},
      {{"--status-bytes", "1"}, {0x06, 0x00}},
      {{"--silent"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "healthy" : c.args[0]);
    Simulator sim(c.args);
    ASSERT_FALSE(sim.path().empty());
    auto line = connect(sim);
    ASSERT_TRUE(line);
    send(*line, frame(kStatusRequest));
    // What comes within half a second, and nothing more.
    Bytes got = receive_from(*line, c.reply.size() + 1, 0, 500);
    // One byte more than expected was asked for, so a surplus would show: with --nak two are
    // requested and only 0x15 may come.
    EXPECT_EQ(got, c.reply);
  }
}

TEST(Ecfsim, SendsAReadingOfTheSizeAskedAndRecordsIt) {
  // Declared before the simulator and therefore destroyed after it: the process has ended by the
  // time its record is removed.
  TempFile record;
  Simulator sim({"--fast", "--size", "100000", "--record", record.path()});
  auto line = connect(sim);
  ASSERT_TRUE(line);
  send(*line, frame(kReading));
  // The size counts the data alone. Three reply bytes go before it and one end byte after it,
  // 100004 in all.
  Bytes got = receive_from(*line, 3 + 100000 + 1, 0, 10000);
  ASSERT_EQ(got.size(), 3u + 100000 + 1);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), (Bytes{0x06, 0x00, 0x00}));
  EXPECT_EQ(got.back(), 0x03);
  EXPECT_EQ(std::count(got.begin() + 3, got.end() - 1, 0x03), 0) << "an end byte inside the data";
  // The simulator records a byte after the pseudo-terminal took it: the
  // record may still be catching up with what was read.
  for (int i = 0; i < 500 && file_bytes(record.path()).size() < got.size(); ++i) usleep(10'000);
  EXPECT_EQ(file_bytes(record.path()), got);
}

TEST(Ecfsim, PacesItsBytesAtTheLineSpeed) {
  Simulator sim({"--size", "192"});
  auto line = connect(sim);
  ASSERT_TRUE(line);
  send(*line, frame(kReading));
  // The clock starts once the request is written, when the reply may already be under way; the
  // limit below leaves some 14 ms for that.
  auto start = std::chrono::steady_clock::now();
  Bytes got = receive_from(*line, 3 + 192 + 1, 0, 5000);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(got.size(), 3u + 192 + 1);
  // 196 characters of 10 bits at 9600 baud take 204 ms on the wire; the
  // simulator may be late, never early.
  EXPECT_GE(took, std::chrono::milliseconds(190));
}

TEST(Ecfsim, IsHeldOffByTheKernelWithoutLosingAByteOrSpinning) {
  TempFile record;
  Simulator sim({"--fast", "--size", "300000", "--record", record.path()});
  auto line = connect(sim);
  ASSERT_TRUE(line);
  send(*line, frame(kReading));
  // Taking the first 1000 bytes proves that the reading is under way before it is held off.
  Bytes got = receive_from(*line, 1000, 0, 5000);
  ASSERT_EQ(got.size(), 1000u);

  // The program's ring is full: DTR down. The simulator blocks on the
  // pseudo-terminal, asleep.
  line->set_outputs(false, true, 0);
  ::poll(nullptr, 0, 200);
  // The 200 ms before this let the simulator fill whatever buffers remain, so that only the
  // blocked state is measured.
  double cpu_before = cpu_seconds(sim.pid());
  ::poll(nullptr, 0, 500);
  EXPECT_LT(cpu_seconds(sim.pid()) - cpu_before, 0.1) << "spins while held off";
  // A byte is recorded only after the pseudo-terminal took it, so the record's size shows how far
  // the simulator got out of 300004 bytes.
  EXPECT_LT(file_bytes(record.path()).size(), 200000u) << "was not held off";

  line->set_outputs(true, true, 0);
  Bytes rest = receive_from(*line, 3 + 300000 + 1 - got.size(), 0, 10000);
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), 3u + 300000 + 1);
  EXPECT_EQ(got.back(), 0x03);
  // The record is written after the line: its last bytes may follow ours.
  for (int i = 0; i < 500 && file_bytes(record.path()).size() < got.size(); ++i) usleep(10'000);
  EXPECT_EQ(file_bytes(record.path()), got);
}

TEST(Ecfsim, SleepsWhileIdle) {
  Simulator sim({});
  ASSERT_FALSE(sim.path().empty());
  ::poll(nullptr, 0, 100);
  // Measured after a short pause, to keep start-up work out of the figure.
  double before = cpu_seconds(sim.pid());
  ::poll(nullptr, 0, 1000);
  EXPECT_LT(cpu_seconds(sim.pid()) - before, 0.05);
}

TEST(Ecfsim, ServesOneReaderAfterAnother) {
  Simulator sim({});
  // The line closes at the end of each pass while the simulator lives on, so the second reader
  // meets the same process.
  for (int reader = 0; reader < 2; ++reader) {
    SCOPED_TRACE(reader);
    auto line = connect(sim);
    ASSERT_TRUE(line);
    send(*line, frame(kStatusRequest));
    EXPECT_EQ(receive_from(*line, 3, 0, 2000), (Bytes{0x06, 0x00, 0x00}));
  }
}

TEST(Ecfsim, WithOnceEndsWhenTheReadingHasBeenTaken) {
  Simulator sim({"--once", "--fast", "--size", "20000"});
  auto line = connect(sim);
  ASSERT_TRUE(line);
  send(*line, frame(kStatusRequest));
  EXPECT_EQ(receive_from(*line, 3, 0, 2000).size(), 3u);
  // A reader that takes its time between the detection and the reading:
  // the answer to a status request is no reading.
  ::poll(nullptr, 0, 300);
  // A result of 0 means the child exists and has not ended.
  ASSERT_EQ(::waitpid(sim.pid(), nullptr, WNOHANG), 0) << "ecfsim ended after the status request";
  send(*line, frame(kReading));
  Bytes got = receive_from(*line, 3 + 20000 + 1, 0, 10000);
  EXPECT_EQ(got.size(), 3u + 20000 + 1);
  // The program has to end by itself with code 0; a signal or a timeout would give another value.
  EXPECT_EQ(sim.wait(3000), 0);
}

TEST(Ecfsim, RefusesAnUnknownOption) {
  Simulator sim({"--colour"});
  // No announcement came on standard output, so there is no path to connect to.
  EXPECT_TRUE(sim.path().empty());
  EXPECT_EQ(sim.wait(3000), 2);
}

}  // namespace
