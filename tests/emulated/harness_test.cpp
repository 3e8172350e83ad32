// Whole runs on a fresh emulated PC in a child process: virtual time, keys,
// files, exit codes, stalls, the time limit and crashes come back.
#include "platform/emulated/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "conio.h"
#include "pc.h"

// The program these tests link in, run when a scenario names none.
int dos_main() {
  cprintf("the program\r\n");
  dos_exit(4);
}

namespace {

using emulated::KeyScript;
using emulated::Result;
using emulated::Scenario;
using pc::Micros;

constexpr Micros kSecond = 1'000'000;

TEST(Harness, WithoutAProgramTheLinkedInOneRuns) {
  Result r = emulated::run(Scenario{});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.text(1, 1, 11), "the program");
  EXPECT_EQ(r.attr_at(1, 1), 0x07);
  EXPECT_EQ(r.cursor_column, 1);
  EXPECT_EQ(r.cursor_row, 2);
}

TEST(Harness, ThirtyVirtualSecondsOfDelayAreOnlyVirtual) {
  Scenario s;
  s.program = [] {
    for (int tick = 0; tick < 300; ++tick) delay(100);
    return 0;
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(r.exited) << r.stall_report;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(r.time, 30 * kSecond);
  EXPECT_LT(r.time, 30 * kSecond + 10'000);
}

TEST(Harness, ExitCodeComesBackFromDosExitAndFromAReturn) {
  for (int code : {0, 3, 255}) {
    Scenario s;
    s.program = [code]() -> int { dos_exit(code); };
    Result r = emulated::run(s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, code);
  }
  Scenario returning;
  returning.program = [] { return 7; };
  Result r = emulated::run(returning);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 7);
}

TEST(Harness, StallIsReportedWithTheScreen) {
  Scenario s;
  s.keys.key('a');
  s.program = [] {
    cprintf("Pressione uma tecla");
    getch();
    getch();  // no second key in the script
    return 0;
  };
  Result r = emulated::run(s);
  EXPECT_TRUE(r.stalled);
  EXPECT_FALSE(r.exited);
  EXPECT_FALSE(r.crashed);
  EXPECT_EQ(r.keys_left, 0u);
  EXPECT_NE(r.stall_report.find("for a key"), std::string::npos) << r.stall_report;
  EXPECT_NE(r.stall_report.find("Pressione uma tecla"), std::string::npos) << r.stall_report;
}

TEST(Harness, KeysAtMomentsAndOnWaitArriveInScriptOrder) {
  // What the program saw, given back through the report.
  static std::vector<std::pair<int, Micros>> seen;
  Scenario s;
  s.keys.at(2 * kSecond, 'a').key('b', 500'000).at(0, 'c').keys("de", 100'000);
  s.program = [] {
    auto take = [] {
      int key = getch();
      seen.emplace_back(key, pc::machine().now());
    };
    for (int i = 0; i < 3; ++i) take();
    delay(1000);  // 'd' waits: the program does not wait for a key
    while (!kbhit()) {
    }
    take();
    take();
    return 0;
  };
  s.report = [](pc::Machine&) {
    std::string out;
    for (auto [key, time] : seen) out += std::string(1, static_cast<char>(key)) + "@" + std::to_string(time / 100'000) + " ";
    return out;
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(r.exited) << r.stall_report;
  // Times in tenths of a second: 'a' at 2 s; 'b' half a second after the
  // program began to wait again; 'c', due long before, only after 'b'; 'd'
  // a tenth after the polling loop began at 3.5 s, 'e' after the next wait.
  EXPECT_EQ(r.report, "a@20 b@25 c@25 d@36 e@37 ");
  EXPECT_EQ(r.keys_left, 0u);
}

TEST(Harness, KeysNeverTypedAreCounted) {
  Scenario s;
  s.keys.key('x').key('y').at(10 * kSecond, 'z');
  s.program = [] { return getch() == 'x' ? 0 : 1; };
  Result r = emulated::run(s);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.keys_left, 2u);
}

TEST(Harness, FilesGoInAndComeBackAndTheDirectoryGoes) {
  static std::string dir;
  Scenario s;
  s.files["in.txt"] = "data";
  s.prepare = [](const std::string& d) {
    dir = d;
    ::chmod(d.c_str(), 0500);  // what is taken away is given back to clean up
  };
  s.program = []() -> int {
    std::FILE* in = std::fopen("in.txt", "rb");
    char buf[8] = {};
    std::size_t n = in ? std::fread(buf, 1, sizeof buf, in) : 0;
    std::FILE* out = std::fopen("leitmemf.txt", "wb");
    if (out) {
      std::fwrite(buf, 1, n, out);
      std::fputc(0x1A, out);  // left open: the exit writes it out
    }
    dos_exit(out ? 0 : 9);
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(r.exited);
  // As root the directory stays writable; otherwise the program cannot
  // create its file, and says so with its exit code.
  if (::geteuid() == 0) {
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.files.count("leitmemf.txt"), 1u);
    EXPECT_EQ(r.files["leitmemf.txt"], "data\x1A");
  } else {
    EXPECT_EQ(r.exit_code, 9);
  }
  EXPECT_EQ(r.files["in.txt"], "data");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(Harness, ShellCommandsAreRecordedAndAnswered) {
  Scenario s;
  s.shell = [](const char* command) { return std::string(command) == "edit leitmemf.txt" ? 42 : 1; };
  s.program = [] {
    int first = dos_system("edit leitmemf.txt");
    int second = dos_system("dir");
    return first * 10 + second;
  };
  Result r = emulated::run(s);
  EXPECT_EQ(r.exit_code, 421);
  EXPECT_EQ(r.shell_commands, (std::vector<std::string>{"edit leitmemf.txt", "dir"}));
}

TEST(Harness, TimeLimitEndsARunThatNeverStops) {
  Scenario s;
  s.time_limit = 5 * kSecond;
  s.program = []() -> int {
    for (;;) delay(1000);
  };
  Result r = emulated::run(s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited);
  EXPECT_GE(r.time, 5 * kSecond);
  EXPECT_LE(r.time, 5 * kSecond + 1000);
}

TEST(Harness, CrashesAreReportedNotHung) {
  Scenario s;
  s.program = []() -> int {
    std::raise(SIGABRT);
    return 0;
  };
  Result r = emulated::run(s);
  EXPECT_TRUE(r.crashed);
  EXPECT_FALSE(r.exited);
  EXPECT_NE(r.stall_report.find("signal " + std::to_string(SIGABRT)), std::string::npos) << r.stall_report;

  Scenario silent;
  silent.program = []() -> int { ::_exit(3); };  // gone without a word
  r = emulated::run(silent);
  EXPECT_TRUE(r.crashed);
  EXPECT_NE(r.stall_report.find("without a result"), std::string::npos) << r.stall_report;
}

TEST(Harness, LargeReportComesBackWhole) {
  Scenario s;
  s.program = [] { return 0; };
  s.report = [](pc::Machine&) {
    std::string big(8 << 20, 'r');
    big.back() = '!';
    return big;
  };
  Result r = emulated::run(s);
  ASSERT_EQ(r.report.size(), std::size_t{8} << 20);
  EXPECT_EQ(r.report.back(), '!');
}

TEST(Harness, SetupRunsBeforeTheProgram) {
  Scenario s;
  s.setup = [](pc::Machine& m) {
    m.console().write("from setup");
    m.attach(3, nullptr, 0);  // COM4 absent
  };
  s.program = [] { return static_cast<int>(peek(0x40, 6)) + (peek(0x40, 0) == 0x3F8 ? 1 : 0); };
  Result r = emulated::run(s);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.text(1, 1, 10), "from setup");
}

// Keys typed while the program is busy wait in the keyboard buffer, 15
// keystrokes of them as on the PC; the rest are dropped and counted. An
// extended key is one keystroke.
TEST(Harness, KeysTypedFarAheadStopAtFifteenKeystrokes) {
  Scenario s;
  // All at one moment, as a paste comes.
  s.keys.at(1 * kSecond, std::string("abcdefghijklmn\0\x48opqrstuvwxyz\0\x50", 30));
  s.keys.key('!', 100'000);  // typed once the program waits again: there is room by then
  s.program = [] {
    delay(2000);
    for (int i = 0; i < 17; ++i) putch(getch());
    return 0;
  };
  Result r = emulated::run(s);
  ASSERT_TRUE(r.exited) << r.stall_report;
  EXPECT_EQ(r.text(1, 1, 17), std::string("abcdefghijklmn\0\x48!", 17));
  EXPECT_EQ(r.keys_dropped, 13u);  // "op…z" and the second extended key
  EXPECT_EQ(r.keys_left, 0u);
}

TEST(Harness, AnExitThatSaysWhyComesBackWithItsLine) {
  Scenario says;
  says.program = []() -> int { dos_exit_saying(3, "leitmemf: the reason"); };
  Result r = emulated::run(says);
  ASSERT_TRUE(r.exited) << r.stall_report;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.said_at_exit, "leitmemf: the reason");
  Scenario silent;
  silent.program = []() -> int { dos_exit(0); };
  EXPECT_EQ(emulated::run(silent).said_at_exit, "");
}

// dos_fcreate writes only a regular file, and empties one that is there; it
// leaves anything else where the name is alone, and never blocks.
TEST(Harness, OnlyARegularFileIsCreatedOrEmptied) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> place;
    bool created;
  };
  namespace fs = std::filesystem;
  const std::vector<Case> cases = {
      {"nothing there", [](const std::string&) {}, true},
      {"a regular file", [](const std::string& d) { std::ofstream(d + "/f") << "old and longer"; }, true},
      {"a link to another file", [](const std::string& d) { fs::create_symlink("other", d + "/f"); }, false},
      {"a link to nothing", [](const std::string& d) { fs::create_symlink("missing", d + "/f"); }, false},
      {"a link to /dev/null", [](const std::string& d) { fs::create_symlink("/dev/null", d + "/f"); }, false},
      {"a FIFO nobody reads", [](const std::string& d) { ::mkfifo((d + "/f").c_str(), 0666); }, false},
      {"a directory", [](const std::string& d) { fs::create_directory(d + "/f"); }, false},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.files["other"] = "someone else's";
    s.prepare = c.place;
    s.program = [] {
      std::FILE* f = dos_fcreate("f");
      if (f == nullptr) return 1;
      std::fputs("new", f);
      return std::fclose(f) == 0 ? 0 : 2;
    };
    Result r = emulated::run(s);
    ASSERT_TRUE(r.exited) << c.name << ": " << r.stall_report;
    EXPECT_EQ(r.exit_code, c.created ? 0 : 1) << c.name;
    EXPECT_EQ(r.files["other"], "someone else's") << c.name;
    EXPECT_EQ(r.files.count("missing"), 0u) << c.name;
    if (c.created) {
      EXPECT_EQ(r.files["f"], "new") << c.name;
    } else {
      EXPECT_EQ(r.files.count("f"), 0u) << c.name;
    }
  }
}

}  // namespace
