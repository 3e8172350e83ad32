// The real program in a terminal: leitmemf run in tmux at a fixed size, with
// the built-in printer on COM1 and no other port, read back with
// capture-pane. Each test has its own tmux server (its own socket).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#ifndef LEITMEMF_BINARY
#error "LEITMEMF_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string run_command(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_script(const fs::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body;
  fs::permissions(file, fs::perms::owner_all);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

const std::string kPorts = "--printer --com2 none --com3 none --com4 none";

class Terminal : public testing::Test {
 protected:
  void SetUp() override {
    if (run_command("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(fs::exists(LEITMEMF_BINARY)) << LEITMEMF_BINARY;
    std::string pattern = (fs::temp_directory_path() / "leitmemf-e2e-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    fs::create_directory(dir_ / "bin");
    // The editor hand-off: records how it was called and what it saw, shows
    // itself on the terminal, which the program must draw over afterwards.
    write_script(dir_ / "bin" / "edit",
                 "echo \"$@\" > ../edit.args\n"
                 "cp \"$1\" ../edit.seen\n"
                 "stty -a > ../edit.stty\n"
                 "echo EDITOR-WAS-HERE\n"
                 "sleep 0.3\n");
    fs::create_directory(dir_ / "work");
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\n"
                                         "set -g default-terminal tmux-256color\n"
                                         "set -g history-limit 1000\n";
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    socket_ = "leitmemf-e2e-" + std::to_string(getpid()) + "-" + info->name();
  }

  void TearDown() override {
    if (!socket_.empty()) tmux("kill-server");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string tmux(const std::string& args) {
    return run_command("tmux -L " + quote(socket_) + " -f " + quote((dir_ / "tmux.conf").string()) +
                       " " + args + " 2>&1");
  }

  // Runs the program in the work directory; its exit code lands in `rc`.
  void start(const std::string& args, const std::string& env = "", int columns = 80,
             int rows = 25) {
    const std::string path = env.find("PATH=") != std::string::npos
                                 ? ""
                                 : "PATH=" + quote((dir_ / "bin").string() + ":/usr/bin:/bin");
    // The wrapper shell shares the program's process group (no job
    // control): a Ctrl-C that reached that group would end the wrapper too.
    const std::string command = "cd " + quote((dir_ / "work").string()) +
                                " && env LANG=C.UTF-8 " +
                                path + " " + env + " " + quote(LEITMEMF_BINARY) + " " + args +
                                "; echo $? > " + quote((dir_ / "rc").string()) +
                                "; exec sleep 600";
    tmux("new-session -d -s t -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
         " " + quote(command));
  }

  std::string screen() { return tmux("capture-pane -p -t t"); }
  std::string screen_with_history() { return tmux("capture-pane -p -t t -S -100"); }
  std::string colours() { return tmux("capture-pane -p -e -t t"); }
  std::string pane(const std::string& format) {
    std::string s = tmux("display -p -t t " + quote(format));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void keys(const std::string& k) { tmux("send-keys -t t " + k); }

  bool shows(const std::string& text, std::chrono::milliseconds limit = 15s) {
    return eventually([&] { return screen().find(text) != std::string::npos; }, limit);
  }
  bool at_menu() { return shows("[ 1 ] - Leitura da Memoria Fiscal em arquivo."); }

  // The program's exit code, once it has ended; -1 if it does not.
  int exit_code(std::chrono::milliseconds limit = 15s) {
    const fs::path rc = dir_ / "rc";
    if (!eventually([&] { return fs::exists(rc) && fs::file_size(rc) > 0; }, limit)) return -1;
    return std::stoi(read_file(rc));
  }
  bool running() { return !fs::exists(dir_ / "rc"); }

  pid_t program_pid() {
    const std::string pid = run_command("pgrep -P " + pane("#{pane_pid}"));
    return pid.empty() ? -1 : std::stoi(pid);
  }

  // From the main menu through a reading of reductions 1 to 10, to the
  // editor and back.
  void read_counters_one_to_ten() {
    keys("1");
    ASSERT_TRUE(shows("Emissao por Data ou Contador de Reducoes? (D/C)"));
    keys("c");
    ASSERT_TRUE(shows("Contador Inicial:"));
    keys("0 0 0 1 0 0 1 0");
    ASSERT_TRUE(shows("Comando Executado"));
    keys("Space");
  }

  fs::path dir_;
  std::string socket_;
};

TEST_F(Terminal, MainMenuInItsCharactersAndColours) {
  start(kPorts);
  ASSERT_TRUE(at_menu()) << screen();
  const std::string s = screen();
  std::istringstream lines(s);
  std::string row[25];
  for (auto& r : row) std::getline(lines, r);

  std::string top = "\u2588";
  for (int i = 0; i < 78; ++i) top += "\u2580";
  top += "\u2588";
  EXPECT_EQ(row[0], top);
  EXPECT_EQ(row[1].substr(0, 3 + 30 + 12), "\u2588" + std::string(30, ' ') + "KORVANIX S/A");
  EXPECT_NE(row[3].find(std::string(16, ' ') + "LEITURA Revis\u00e3o 1.0 de setembro de 97"),
            std::string::npos);
  EXPECT_NE(row[5].find("        [ 0 ] - Configura Porta"), std::string::npos);
  std::string bottom;
  for (int i = 0; i < 80; ++i) bottom += "\u2580";
  EXPECT_EQ(row[23], bottom);

  // Bright white on blue, in the 16 colours of a 256-colour terminal.
  const std::string c = colours();
  EXPECT_NE(c.find("\x1b[97m\x1b[44m"), std::string::npos) << c.substr(0, 200);
  // The cursor rests where the program left it: column 2, row 10.
  EXPECT_EQ(pane("#{cursor_x},#{cursor_y}"), "1,9");

  keys("Escape");
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(Terminal, EscapeEndsWithTheTerminalRestoredAndTheScreenLeft) {
  start(kPorts);
  ASSERT_TRUE(at_menu());
  EXPECT_EQ(pane("#{alternate_on}"), "1");
  keys("Escape");
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(pane("#{alternate_on}"), "0");
  const std::string s = screen_with_history();
  EXPECT_NE(s.find("KORVANIX S/A"), std::string::npos) << s;
  EXPECT_NE(s.find("LEITURA Revis\u00e3o 1.0 de setembro de 97"), std::string::npos);
  EXPECT_NE(s.find("[ 1 ] - Leitura da Memoria Fiscal em arquivo."), std::string::npos);
  // The colours stay with it, and are reset after it.
  const std::string c = tmux("capture-pane -p -e -t t -S -100");
  EXPECT_NE(c.find("\x1b[97m\x1b[44m"), std::string::npos);
}

TEST_F(Terminal, KeySequencesAreKeysNotEscapes) {
  start(kPorts);
  ASSERT_TRUE(at_menu());
  // Each of these starts with ESC on the wire; none may end the program.
  // One at a time, at about a typist's pace: the keyboard holds 15
  // keystrokes, and each costs the main loop its drain of the line.
  for (const char* key : {"Up", "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown", "IC", "DC", "F1", "F5",
                          "F12", "C-Up"}) {
    keys(key);
    std::this_thread::sleep_for(200ms);
  }
  // Ctrl-C is a key in raw mode, not a signal.
  keys("C-c");
  // The main loop reads keys in order: once "1" opens the reading dialogue,
  // every key before it went through the main menu without ending it.
  keys("1");
  ASSERT_TRUE(shows("Emissao por Data ou Contador de Reducoes? (D/C)")) << screen();
  EXPECT_TRUE(running());
  keys("Escape");  // leaves the dialogue
  ASSERT_TRUE(eventually([&] { return screen().find("Emissao por Data") == std::string::npos; }));
  EXPECT_TRUE(running());
  keys("Escape");
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(Terminal, ReadingHandsTheTerminalToTheEditorAndTakesItBack) {
  start(kPorts);
  ASSERT_TRUE(at_menu());
  read_counters_one_to_ten();
  const fs::path args = dir_ / "edit.args";
  ASSERT_TRUE(eventually([&] { return fs::exists(args) && fs::file_size(args) > 0; }, 60s))
      << screen();
  EXPECT_EQ(read_file(args), "leitmemf.txt\n");
  // The editor got the terminal in its normal mode.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "edit.stty"); }));
  ASSERT_TRUE(eventually([&] { return read_file(dir_ / "edit.stty").find("icanon") != std::string::npos; }));
  const std::string stty = read_file(dir_ / "edit.stty");
  EXPECT_EQ(stty.find("-icanon"), std::string::npos) << stty;
  EXPECT_EQ(stty.find("-echo "), std::string::npos) << stty;

  // Back from the editor: the whole screen is drawn again over its output.
  ASSERT_TRUE(eventually([&] {
    const std::string s = screen();
    return s.find("EDITOR-WAS-HERE") == std::string::npos && s.find("KORVANIX S/A") != std::string::npos;
  })) << screen();
  const std::string capture = read_file(dir_ / "work" / "leitmemf.txt");
  ASSERT_FALSE(capture.empty());
  EXPECT_EQ(capture.back(), '\x1a');
  EXPECT_EQ(read_file(dir_ / "edit.seen"), capture);

  keys("Escape");
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(Terminal, WithoutEditTheUsersEditorOpensTheReading) {
  if (!run_command("PATH=/usr/bin:/bin command -v edit").empty()) {
    GTEST_SKIP() << "this host has an edit command";
  }
  // The fallback is made in TMPDIR: the editor lists it while it runs.
  const fs::path temp = dir_ / "tmp";
  fs::create_directory(temp);
  write_script(dir_ / "bin" / "my-editor",
               "echo \"$@\" > ../editor.args\n"
               "echo \"$PATH\" > ../editor.path\n"
               "ls \"$TMPDIR\"/*/edit > ../editor.fallback\n");
  start(kPorts, "PATH=/usr/bin:/bin TMPDIR=" + quote(temp.string()) +
                    " EDITOR=" + quote((dir_ / "bin" / "my-editor").string()));
  ASSERT_TRUE(at_menu());
  read_counters_one_to_ten();
  const fs::path args = dir_ / "editor.args";
  ASSERT_TRUE(eventually([&] { return fs::exists(args) && fs::file_size(args) > 0; }, 60s))
      << screen();
  EXPECT_EQ(read_file(args), "leitmemf.txt\n");
  ASSERT_TRUE(at_menu());
  EXPECT_NE(read_file(dir_ / "editor.fallback"), "");
  // The editor runs with the user's PATH: the fallback took itself off it.
  EXPECT_EQ(read_file(dir_ / "editor.path"), "/usr/bin:/bin\n");
  keys("Escape");
  EXPECT_EQ(exit_code(), 0);
  EXPECT_TRUE(fs::is_empty(temp));  // removed at exit
}

TEST_F(Terminal, TermWhileTheEditorRunsEndsBoth) {
  write_script(dir_ / "bin" / "edit",
               "trap 'echo term > ../edit.term; exit 143' TERM\n"
               "echo $$ > ../edit.pid\n"
               "while :; do sleep 0.05; done\n");
  start(kPorts);
  ASSERT_TRUE(at_menu());
  const pid_t pid = program_pid();
  read_counters_one_to_ten();
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "edit.pid"); }, 60s)) << screen();
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(), 128 + SIGTERM);
  EXPECT_TRUE(fs::exists(dir_ / "edit.term"));  // the editor was told too, and ended first
  EXPECT_EQ(pane("#{alternate_on}"), "0");
  // The PC's last screen is left on the terminal, not the editor's.
  EXPECT_NE(screen().find("Recebendo Leitura da Memoria Fiscal"), std::string::npos) << screen();
}

TEST_F(Terminal, CtrlCInTheEditorIsTheEditors) {
  write_script(dir_ / "bin" / "edit",
               "echo started > ../edit.started\n"
               "sleep 10\n"
               "echo survived > ../edit.survived\n");
  start(kPorts);
  ASSERT_TRUE(at_menu());
  read_counters_one_to_ten();
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "edit.started"); }, 60s)) << screen();
  std::this_thread::sleep_for(100ms);
  keys("C-c");  // the terminal is in its normal mode: a signal to the foreground
  ASSERT_TRUE(at_menu()) << screen();
  // The editor had the terminal's foreground: the signal was not the
  // program's, nor the wrapper's around it.
  EXPECT_TRUE(running());
  EXPECT_FALSE(fs::exists(dir_ / "edit.survived"));
  keys("Escape");
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(Terminal, ClosedTerminalEndsTheProgram) {
  start(kPorts);
  ASSERT_TRUE(at_menu());
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0);
  tmux("kill-server");
  // Gone, not left spinning on a terminal that is no more.
  EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0; }, 5s));
}

TEST_F(Terminal, TooSmallTerminalSaysSoAndTheProgramGoesOn) {
  start(kPorts, "", 60, 20);
  ASSERT_TRUE(shows("leitmemf needs a terminal of at least 80x25 (now 60x20)")) << screen();
  tmux("resize-window -t t -x 80 -y 25");
  ASSERT_TRUE(at_menu()) << screen();
  EXPECT_EQ(screen().find("needs a terminal"), std::string::npos);
  tmux("resize-window -t t -x 70 -y 25");
  ASSERT_TRUE(shows("(now 70x25)")) << screen();
  // The program still takes keys while its screen cannot be shown.
  keys("Escape");
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(Terminal, ResizeRedrawsTheScreen) {
  start(kPorts, "", 80, 25);
  ASSERT_TRUE(at_menu());
  tmux("resize-window -t t -x 100 -y 30");
  ASSERT_TRUE(eventually([&] { return pane("#{pane_width}") == "100"; }));
  ASSERT_TRUE(at_menu()) << screen();
  EXPECT_NE(screen().find("KORVANIX S/A"), std::string::npos);
  keys("Escape");
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(Terminal, TermRestoresTheTerminalAndEndsWith143) {
  start(kPorts);
  ASSERT_TRUE(at_menu());
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_code(), 128 + SIGTERM);
  EXPECT_EQ(pane("#{alternate_on}"), "0");
  EXPECT_NE(screen_with_history().find("KORVANIX S/A"), std::string::npos);
}

TEST_F(Terminal, InterruptSignalEndsWith130) {
  start(kPorts);
  ASSERT_TRUE(at_menu());
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGINT);
  EXPECT_EQ(exit_code(), 128 + SIGINT);
  EXPECT_EQ(pane("#{alternate_on}"), "0");
}

TEST_F(Terminal, HangUpEndsWith129) {
  start(kPorts);
  ASSERT_TRUE(at_menu());
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGHUP);
  EXPECT_EQ(exit_code(), 128 + SIGHUP);
}

TEST_F(Terminal, NamedDeviceThatCannotOpenStopsBeforeTheScreen) {
  start("--com1 /nonexistent/tty --com2 none --com3 none --com4 none");
  EXPECT_EQ(exit_code(), 1);
  EXPECT_TRUE(shows("leitmemf: COM1:")) << screen();
  EXPECT_NE(screen().find("/nonexistent/tty"), std::string::npos);
}

// A terminal that cannot place the cursor would show nothing at all.
TEST_F(Terminal, ATerminalWithoutCursorAddressingIsRefused) {
  start(kPorts, "TERM=dumb");
  EXPECT_EQ(exit_code(), 1) << screen();
  EXPECT_TRUE(shows("leitmemf: terminal type 'dumb' cannot place the cursor")) << screen();
}

TEST(Program, WithoutATerminalItSaysSoAndFails) {
  int status = 0;
  const std::string out =
      run_command(quote(LEITMEMF_BINARY) + " " + kPorts + " < /dev/null 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, "leitmemf: needs a terminal: standard input and output must be a terminal\n");
}

TEST(Program, HelpAndVersion) {
  int status = -1;
  const std::string help = run_command(quote(LEITMEMF_BINARY) + " --help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(help.find("--com1"), std::string::npos);
  const std::string version = run_command(quote(LEITMEMF_BINARY) + " --version", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(version.rfind("leitmemf ", 0), 0u);
  run_command(quote(LEITMEMF_BINARY) + " --bogus 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
}

// The listing needs no terminal and opens no device (what it says is tested
// against a machine of the tests' own in serial_tests).
TEST(Program, ListsPortsWithoutATerminal) {
  int status = -1;
  const std::string list = run_command(quote(LEITMEMF_BINARY) + " --list-ports < /dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  std::istringstream lines(list);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const bool said = line == "no serial devices found" || line.ends_with(": usable") ||
                      line.find(": not usable: ") != std::string::npos;
    EXPECT_TRUE(said) << line;
  }
  EXPECT_GT(count, 0);
}

}  // namespace
