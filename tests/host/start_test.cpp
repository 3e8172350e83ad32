// The start both programs share, over an OS half of the test's own: the
// command lines answered at once, the ports made from the options, the
// start's failures and their words, and the program run on the machine.
// Built and run on Linux and, cross-built, under wine.
#include "platform/host/start.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "closed_line.h"
#include "platform/host/com_ports.h"
#include "platform/host/unattended.h"
#include "platform/machine/text_console.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/wire/device_line.h"

namespace {

// A host line that only says which device it stands for; its device is
// opened by nothing here.
class FakeLine final : public host_test::ClosedLine {
 public:
  explicit FakeLine(std::string device) : name(std::move(device)) {}
  std::string name;
};

// The program's exit, out of the start instead of out of the process.
struct Exited {
  int code;
};

struct Story {
  std::vector<std::string> said;
  std::vector<std::string> watched;
  bool started = false, restored = false;
  std::string start_fails;  // the edge cannot take the terminal
  bool unattended_prepared = false;
  host::Screen* screen = nullptr;  // the screen the edge was made on, if one was given
  std::string error;               // standard error, as the unattended reading writes it
};
Story* g_story = nullptr;

class FakeEdge final : public pc::Edge {
 public:
  FakeEdge() = default;
  explicit FakeEdge(std::unique_ptr<host::Screen> screen) : screen_(std::move(screen)) {
    g_story->screen = screen_.get();
  }
  void watch(host::HostLine& line) { g_story->watched.push_back(static_cast<FakeLine&>(line).name); }
  void start() {
    if (!g_story->start_fails.empty()) throw std::runtime_error(g_story->start_fails);
    g_story->started = true;
  }
  void restore() { g_story->restored = true; }

  pc::Micros now() override { return 0; }
  void charge(pc::Micros) override {}
  void wait(pc::Micros) override {}
  void pump_keys(pc::KeyBuffer&) override {}
  void present(const pc::TextConsole&, bool) override {}
  bool start_child(const char*) override { return false; }
  bool child_done() override { return true; }
  int finish_child() override { return -1; }
  [[noreturn]] void terminate(int code) override { throw Exited{code}; }
  std::FILE* create_file(const char*) override { return nullptr; }
  bool check_file(const char*, std::string&, int&) override { return true; }
  void say_at_exit(std::string) override {}

 private:
  std::unique_ptr<host::Screen> screen_;
};

struct FakeOs {
  using Edge = FakeEdge;

  Story story;
  std::optional<int> answered_with;
  std::optional<std::string> not_here;
  std::map<std::string, std::string> refused;  // device: why it does not open
  std::vector<std::string> opened;   // devices opened at once
  std::vector<std::string> offered;  // default devices, to be opened when turned on

  FakeOs() { g_story = &story; }
  std::string usage() { return "usage\n"; }
  void answered(int code) { answered_with = code; }
  int list_ports() { return 7; }
  std::optional<std::string> cannot_start() { return not_here; }
  host::DeviceSource devices(const host::Options& = {}) {
    return {.open = [this](const std::string& name, std::string& why) -> std::unique_ptr<FakeLine> {
              opened.push_back(name);
              if (refused.contains(name)) {
                why = refused[name];
                return nullptr;
              }
              return std::make_unique<FakeLine>(name);
            },
            .later = [this](const std::string& name) {
              offered.push_back(name);
              return std::make_unique<FakeLine>(name);
            },
            .default_device = [](int port) { return port == 2 ? std::string() : "dev" + std::to_string(port); },
            // "link" is another name of dev0.
            .identity = [](const std::string& name) -> std::optional<std::uint64_t> {
              if (name == "link" || name == "dev0") return 0;
              return std::nullopt;
            }};
  }
  void before_start() {}
  void say(const std::string& line) { story.said.push_back(line); }
  void unattended() { story.unattended_prepared = true; }
  host::Unattended::Host unattended_host() {
    return {.create_file = [](const char*) -> std::FILE* { return nullptr; },
            .write_error = [this](std::string_view text) { story.error += text; },
            .error_is_terminal = false,
            // The OS's rule, as far as the start sees it: a folder is refused.
            .refusal = [](const char* name) { return std::filesystem::is_directory(name) ? EISDIR : 0; },
            .check_file = [](const char*, std::string&, int&) { return true; }};
  }
  std::string com1_default(const host::Options&) { return "dev0"; }
};

// The compiler holds the test's OS half to the contract, as it holds both
// of the program's.
static_assert(host::Os<FakeOs>);

int g_runs = 0;
int program() {
  ++g_runs;
  return 5;
}

int start(FakeOs& os, const std::vector<std::string>& arguments) {
  try {
    return host::start(arguments, os, program);
  } catch (const Exited& e) {
    return 1000 + e.code;
  }
}

TEST(HostStart, CommandLinesAnsweredAtOnceStartNothing) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  for (const Case& c : {Case{{"--version"}, 0}, Case{{"--help"}, 0}, Case{{"--com9=x"}, 2}}) {
    FakeOs os;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(start(os, c.arguments), c.status) << c.arguments[0];
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(os.answered_with, c.status);
    EXPECT_TRUE(os.opened.empty());
    EXPECT_TRUE(os.offered.empty());
    EXPECT_FALSE(os.story.started);
  }
  FakeOs os;
  EXPECT_EQ(start(os, {"--list-ports"}), 7) << "the OS's list gives the status";
  EXPECT_TRUE(os.opened.empty());
  EXPECT_TRUE(os.offered.empty());
}

TEST(HostStart, AHostItCannotRunOnIsSaidBeforeAnyPortIsOpened) {
  FakeOs os;
  os.not_here = "leitmemf: needs a terminal";
  EXPECT_EQ(start(os, {}), 1);
  EXPECT_EQ(os.story.said, std::vector<std::string>{"leitmemf: needs a terminal"});
  EXPECT_TRUE(os.opened.empty());
  EXPECT_TRUE(os.offered.empty());
}

TEST(HostStart, TheProgramRunsOnTheMachineWithItsPortsAndItsStatusIsTheExit) {
  FakeOs os;
  g_runs = 0;
  EXPECT_EQ(start(os, {"--com2", "named", "--com4", "printer"}), 1005);
  EXPECT_EQ(g_runs, 1);
  EXPECT_TRUE(os.story.started);
  EXPECT_EQ(os.opened, std::vector<std::string>{"named"});
  EXPECT_EQ(os.offered, std::vector<std::string>{"dev0"});
  EXPECT_EQ(os.story.watched, (std::vector<std::string>{"dev0", "named"}));
  EXPECT_TRUE(os.story.said.empty());
}

TEST(HostStart, PortsThatFailAndAnEdgeThatCannotStartAreSaidInOneLine) {
  {
    FakeOs os;
    os.refused["named"] = "named: in use by another program";
    EXPECT_EQ(start(os, {"--com3", "named"}), 1);
    EXPECT_EQ(os.story.said, std::vector<std::string>{"leitmemf: COM3: named: in use by another program"});
    EXPECT_FALSE(os.story.started);
  }
  {
    FakeOs os;
    os.refused["named"] = "";
    EXPECT_EQ(start(os, {"--com3", "named"}), 1);
    EXPECT_EQ(os.story.said, std::vector<std::string>{"leitmemf: COM3: cannot open named"});
  }
  {
    FakeOs os;
    os.story.start_fails = "cannot take the terminal";
    g_runs = 0;
    EXPECT_EQ(start(os, {}), 1);
    EXPECT_TRUE(os.story.restored);
    EXPECT_EQ(os.story.said, std::vector<std::string>{"leitmemf: cannot take the terminal"});
    EXPECT_EQ(g_runs, 0);
  }
}

// A port named is opened at once; a default port is present where the OS
// offers a device and no named port is that device, and its line opens the
// device later (the host line's tests show when).
// A reading with nobody at the keyboard needs no terminal: the edge is made
// on the unattended screen, and an output that is not a plain file is
// refused before any port is opened.
TEST(HostStart, AnUnattendedReadingRunsOnItsOwnScreen) {
  const std::vector<std::string> reading = {"--read", "counters", "0001", "0002"};
  {
    FakeOs os;
    os.not_here = "leitmemf: needs a terminal";
    EXPECT_EQ(start(os, reading), 1005);
    EXPECT_TRUE(os.story.unattended_prepared);
    EXPECT_TRUE(os.story.said.empty());
    EXPECT_NE(dynamic_cast<host::Unattended*>(os.story.screen), nullptr);
    EXPECT_TRUE(os.story.started);
    EXPECT_EQ(os.story.error, "leitmemf: COM1: dev0 (where present)\n");
  }
  {
    FakeOs os;
    EXPECT_EQ(start(os, {}), 1005);
    EXPECT_EQ(os.story.screen, nullptr) << "the OS's own terminal or console";
  }
  const std::string folder = testing::TempDir();
  std::vector<std::string> into_folder = reading;
  into_folder.insert(into_folder.end(), {"--output", folder});
  FakeOs os;
  EXPECT_EQ(start(os, into_folder), 1);
  EXPECT_EQ(os.story.said, std::vector<std::string>{"leitmemf: " + folder + ": is a folder: refused"});
  EXPECT_TRUE(os.opened.empty());
  EXPECT_TRUE(os.offered.empty());
  EXPECT_EQ(os.story.screen, nullptr);
}

TEST(HostPorts, EachChoiceMakesItsLine) {
  FakeOs os;
  host::AttachedPorts ports;
  std::string error;
  const host::Options options = host::parse_options({"--com2", "link"}).options;
  ASSERT_TRUE(host::make_ports(options, os.devices(), ports, error)) << error;
  EXPECT_EQ(os.opened, std::vector<std::string>{"link"});
  EXPECT_EQ(os.offered, std::vector<std::string>{"dev3"}) << "dev0 is link: COM2 has it; COM3 has no default";
  EXPECT_EQ(ports[1].base, 0x2F8);
  EXPECT_EQ(ports[1].watched, ports[1].line.get());
  EXPECT_EQ(ports[3].base, 0x2E8);
  EXPECT_EQ(ports[3].watched, ports[3].line.get());
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ(ports[i].base, 0) << "COM" << i + 1;
    EXPECT_EQ(ports[i].watched, nullptr) << "COM" << i + 1;
    EXPECT_NE(dynamic_cast<wire::NullLine*>(ports[i].line.get()), nullptr) << "COM" << i + 1;
  }

  host::AttachedPorts none;
  os.offered.clear();
  ASSERT_TRUE(host::make_ports(host::parse_options({"--no-default-ports"}).options, os.devices(), none, error));
  EXPECT_TRUE(os.offered.empty());
  for (const auto& port : none) EXPECT_EQ(port.base, 0);

  host::AttachedPorts twice;
  EXPECT_FALSE(host::make_ports(host::parse_options({"--com1", "dev0", "--com3", "link"}).options, os.devices(),
                                twice, error));
  EXPECT_EQ(error, "COM3: link: is named twice (COM1 is the same device)");

  // Ports that follow the OS's list are present whether it lists a device
  // for them now or not (COM3 has none), and only where left to their
  // default.
  host::AttachedPorts following;
  host::DeviceSource listing = os.devices();
  std::vector<int> follow;
  listing.following = [&follow](int port) {
    follow.push_back(port);
    return std::make_unique<FakeLine>("menu" + std::to_string(port));
  };
  os.offered.clear();
  ASSERT_TRUE(host::make_ports(host::parse_options({"--com2", "none"}).options, listing, following, error));
  EXPECT_EQ(follow, (std::vector<int>{0, 2, 3}));
  EXPECT_TRUE(os.offered.empty());
  for (std::size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(following[i].base, pc::Machine::kStandardBase[i]) << "COM" << i + 1;
    EXPECT_EQ(following[i].watched, following[i].line.get()) << "COM" << i + 1;
  }
  EXPECT_EQ(following[1].base, 0);

  host::AttachedPorts printer;
  os.opened.clear();
  os.offered.clear();
  ASSERT_TRUE(host::make_ports(host::parse_options({"--printer"}).options, os.devices(), printer, error));
  EXPECT_TRUE(os.opened.empty() && os.offered.empty()) << "the demonstration machine probes no host port";
  EXPECT_NE(dynamic_cast<wire::DeviceLine*>(printer[0].line.get()), nullptr);
  EXPECT_EQ(printer[0].base, 0x3F8);
  EXPECT_EQ(printer[0].watched, nullptr);
}

}  // namespace
