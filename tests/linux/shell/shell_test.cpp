// Child programs and the "edit" command a host without one gets.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/shell/child.h"
#include "platform/linux/shell/edit_command.h"

namespace linux_host {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "leitmemf-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_script(const fs::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body;
  fs::permissions(file, fs::perms::owner_all);
}

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `command` until its whole group has ended; one that runs past ten
// seconds (a fallback editor calling itself, say) fails the test and is
// killed.
int run_to_end(const char* command, const std::string& path) {
  Child child(command, path);
  EXPECT_TRUE(child.started());
  for (int i = 0; !child.done(); ++i) {
    if (i == 500) {
      ADD_FAILURE() << "still running after 10 s: " << command;
      child.signal(SIGKILL);
    }
    pollfd p{child.fd(), POLLIN, 0};
    poll(&p, child.fd() >= 0 ? 1 : 0, 20);
  }
  return child.status();
}

TEST(Child, StatusAsAShellGivesIt) {
  EXPECT_EQ(run_to_end("exit 0", ""), 0);
  EXPECT_EQ(run_to_end("exit 3", ""), 3);
  EXPECT_EQ(run_to_end("kill -TERM $$", ""), 128 + SIGTERM);
  EXPECT_EQ(run_to_end("no-such-command-anywhere 2>/dev/null", ""), 127);
}

TEST(Child, CommandLineGoesToTheShellUnchanged) {
  TempDir dir;
  const std::string out = (dir.path() / "out").string();
  const std::string command = "printf '%s|' \"a b\" 'c;d' > " + out;
  EXPECT_EQ(run_to_end(command.c_str(), ""), 0);
  EXPECT_EQ(read(out), "a b|c;d|");
}

TEST(Child, EndIsSignalledOnItsDescriptor) {
  Child child("sleep 0.05", "");
  if (child.fd() < 0) GTEST_SKIP() << "no process descriptors on this kernel";
  pollfd p{child.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_TRUE(child.done());
}

TEST(Child, SignalReachesEveryProcessOfTheChild) {
  TempDir dir;
  const std::string ready = (dir.path() / "ready").string();
  const std::string got = (dir.path() / "got").string();
  // The outer shell forks (a command follows), so the inner one is a
  // grandchild, as an editor started by "edit" may be.
  const std::string command = "sh -c 'trap \"echo got > " + got + "; exit 0\" TERM; echo > " +
                              ready + "; while :; do sleep 0.02; done'; true";
  Child child(command.c_str(), "");
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) usleep(10'000);
  ASSERT_TRUE(fs::exists(ready));
  child.signal(SIGTERM);
  for (int i = 0; i < 500 && !child.done(); ++i) usleep(10'000);
  ASSERT_TRUE(child.done());
  // The outer shell may end before the inner one has run its trap.
  for (int i = 0; i < 500 && read(got) != "got\n"; ++i) usleep(10'000);
  EXPECT_EQ(read(got), "got\n");
}

TEST(Child, WhatTheShellLeftRunningIsWaitedFor) {
  TempDir dir;
  const std::string out = (dir.path() / "out").string();
  // A wrapper that starts the editor in the background and is gone at once.
  const std::string command = "(sleep 0.3; echo finished > " + out + ") & exit 4";
  EXPECT_EQ(run_to_end(command.c_str(), ""), 4);
  EXPECT_EQ(read(out), "finished\n");
}

TEST(Child, OneLeftoverEndingIsNotTheEndOfTheOthers) {
  TempDir dir;
  const std::string out = (dir.path() / "out").string();
  // Two left behind by the shell; the first to end is not the last.
  const std::string command = "sleep 0.05 & (sleep 0.4; echo finished > " + out + ") & exit 4";
  EXPECT_EQ(run_to_end(command.c_str(), ""), 4);
  EXPECT_EQ(read(out), "finished\n");
}

TEST(Child, StartsWithTheSignalsThisProgramIgnoresAtTheirDefaults) {
  // The program ignores SIGPIPE and SIGXFSZ; an ignored signal stays ignored
  // across exec, and a shell cannot take it back.
  struct sigaction ignore {}, pipe_before {}, size_before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &pipe_before);
  sigaction(SIGXFSZ, &ignore, &size_before);
  EXPECT_EQ(run_to_end("kill -PIPE $$; exit 0", ""), 128 + SIGPIPE);
  EXPECT_EQ(run_to_end("kill -XFSZ $$; exit 0", ""), 128 + SIGXFSZ);
  sigaction(SIGPIPE, &pipe_before, nullptr);
  sigaction(SIGXFSZ, &size_before, nullptr);
}

TEST(Child, StoppedChildIsContinued) {
  TempDir dir;
  const std::string out = (dir.path() / "out").string();
  // Stops its whole group, as an editor does on Ctrl-Z.
  const std::string command = "kill -STOP 0; echo resumed > " + out;
  EXPECT_EQ(run_to_end(command.c_str(), ""), 0);
  EXPECT_EQ(read(out), "resumed\n");
}

class EditCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    bin = tmp.path() / "bin";
    fs::create_directory(bin);
    // The editor the fallback should pick: records each argument it was
    // given on a line of its own.
    write_script(bin / "recorder", "printf '%s\\n' \"$@\" > \"$RECORD\"\n");
    setenv("RECORD", (tmp.path() / "record").c_str(), 1);
    unsetenv("VISUAL");
    unsetenv("EDITOR");
  }
  void TearDown() override {
    unsetenv("RECORD");
    unsetenv("VISUAL");
    unsetenv("EDITOR");
  }
  std::string path() const { return bin.string() + ":/usr/bin:/bin"; }
  // Runs `command` as the program's shell runs it, with `edit` defined.
  int run(const EditCommand& edit, const std::string& command) {
    return run_to_end(edit.script(command.c_str()).c_str(), edit.child_path());
  }
  std::string record() const { return read(tmp.path() / "record"); }

  TempDir tmp;
  fs::path bin;
};

bool host_has_edit() { return !EditCommand::find("edit", "/usr/local/bin:/usr/bin:/bin").empty(); }

TEST_F(EditCommandTest, OnlyAbsoluteEntriesOfThePathCount) {
  EXPECT_EQ(EditCommand::absolute_entries(":/a:.:b::/c/d:"), "/a:/c/d");
  EXPECT_EQ(EditCommand::absolute_entries(""), "");
  // An executable edit where the shell would look for it in the working
  // directory: an empty entry, ".", a relative one. It is never found.
  write_script(bin / "edit", "exit 0\n");
  const fs::path was = fs::current_path();
  fs::current_path(tmp.path());
  for (const char* p : {"", ":", "::", ".", "bin", "./bin"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(EditCommand::find("edit", p), "");
  }
  fs::current_path(was);
  EXPECT_EQ(EditCommand::find("edit", ":bin:" + bin.string()), (bin / "edit").string());
  // A child program's PATH is never empty: the system's default stands in.
  EXPECT_FALSE(EditCommand("::.").child_path().empty());
  EXPECT_EQ(EditCommand(":" + bin.string() + ":.").child_path(), bin.string());
}

TEST_F(EditCommandTest, AnEditThatCannotRunIsPassedOver) {
  // Earlier on the PATH: an edit without its execute bits, and a directory.
  const fs::path plain = tmp.path() / "plain", folder = tmp.path() / "folder";
  fs::create_directories(plain);
  fs::create_directories(folder / "edit");
  std::ofstream(plain / "edit") << "#!/bin/sh\nexit 0\n";
  fs::permissions(plain / "edit", fs::perms::owner_read | fs::perms::owner_write);
  write_script(bin / "edit", "exit 0\n");
  EXPECT_EQ(EditCommand::find("edit", plain.string() + ":" + folder.string() + ":" + bin.string()),
            (bin / "edit").string());
  EXPECT_EQ(EditCommand::find("edit", plain.string()), "");
}

TEST_F(EditCommandTest, RealEditRunsByItsAbsolutePathNotAPlantedOne) {
  write_script(bin / "edit", "echo real \"$@\" > \"$RECORD\"\n");
  // The working directory holds an edit of its own, and the PATH an empty
  // entry before the real one's.
  const fs::path work = tmp.path() / "work";
  fs::create_directory(work);
  write_script(work / "edit", "echo planted > \"$RECORD\"\n");
  EditCommand edit(":" + path());
  EXPECT_EQ(edit.found(), (bin / "edit").string());
  EXPECT_EQ(run(edit, "cd '" + work.string() + "' && edit leitmemf.txt"), 0);
  EXPECT_EQ(record(), "real leitmemf.txt\n");
}

TEST_F(EditCommandTest, EditorVariablesAreShellCommandLines) {
  if (host_has_edit()) GTEST_SKIP() << "this host has an edit";
  // A program whose path holds a space, quoted, with an option.
  const fs::path spaced = tmp.path() / "My Editor";
  fs::create_directory(spaced);
  fs::copy_file(bin / "recorder", spaced / "ed");
  EditCommand edit(path());
  ASSERT_EQ(edit.found(), "");
  setenv("EDITOR", ("\"" + (spaced / "ed").string() + "\" --wait").c_str(), 1);
  EXPECT_EQ(run(edit, "edit leitmemf.txt"), 0);
  EXPECT_EQ(record(), "--wait\nleitmemf.txt\n");
  // The file goes as an argument, never into the command line.
  EXPECT_EQ(run(edit, "edit 'a b;$(exit 3)`x`.txt'"), 0);
  EXPECT_EQ(record(), "--wait\na b;$(exit 3)`x`.txt\n");

  setenv("EDITOR", "recorder -x", 1);
  EXPECT_EQ(run(edit, "edit leitmemf.txt"), 0);
  EXPECT_EQ(record(), "-x\nleitmemf.txt\n");
  setenv("VISUAL", "recorder -v", 1);  // VISUAL comes before EDITOR
  EXPECT_EQ(run(edit, "edit leitmemf.txt"), 0);
  EXPECT_EQ(record(), "-v\nleitmemf.txt\n");
}

TEST_F(EditCommandTest, WithoutVariablesTheSystemsEditorAndNoQuestion) {
  if (host_has_edit()) GTEST_SKIP() << "this host has an edit";
  // sensible-editor asks which editor on its first use: it is not taken.
  write_script(bin / "sensible-editor", "echo sensible \"$@\" > \"$RECORD\"\n");
  write_script(bin / "editor", "echo editor \"$@\" > \"$RECORD\"\n");
  write_script(bin / "nano", "echo nano \"$@\" > \"$RECORD\"\n");
  EXPECT_EQ(run(EditCommand(bin.string()), "edit leitmemf.txt"), 0);
  EXPECT_EQ(record(), "editor leitmemf.txt\n");
  // Without "editor", the next of the defaults.
  fs::remove(bin / "editor");
  EXPECT_EQ(run(EditCommand(bin.string()), "edit leitmemf.txt"), 0);
  EXPECT_EQ(record(), "nano leitmemf.txt\n");
}

TEST_F(EditCommandTest, EditorVariablesThatLeadBackToEditNeverLoop) {
  if (host_has_edit()) GTEST_SKIP() << "this host has an edit";
  write_script(bin / "editor", "echo editor \"$@\" > \"$RECORD\"\n");
  EditCommand edit(path());
  // Named first, with options, blanks or quotes around it: passed over for
  // the default editor.
  for (const char* editor : {"edit", "edit -x", " edit", "\tedit\t-w ", "/somewhere/edit -x", "'edit' -x",
                             "\"/x/edit\""}) {
    SCOPED_TRACE(editor);
    fs::remove(tmp.path() / "record");
    setenv("EDITOR", editor, 1);
    EXPECT_EQ(run(edit, "edit leitmemf.txt"), 0);
    EXPECT_EQ(record(), "editor leitmemf.txt\n");
  }
  // Reached through another command: no such command outside the shell
  // that defines it, and the shell says so.
  for (const char* editor : {"env edit", "sh -c edit", "env VISUAL= edit"}) {
    SCOPED_TRACE(editor);
    setenv("EDITOR", editor, 1);
    EXPECT_EQ(run(edit, "edit leitmemf.txt 2>/dev/null"), 127);
  }
}

TEST_F(EditCommandTest, NoEditorAtAllIsACommandNotFound) {
  if (host_has_edit()) GTEST_SKIP() << "this host has an edit";
  // No variables and none of the default editors: only what the shell needs.
  const fs::path empty = tmp.path() / "empty";
  fs::create_directory(empty);
  EXPECT_EQ(run(EditCommand(empty.string()), "edit leitmemf.txt 2>/dev/null"), 127);
}

}  // namespace
}  // namespace linux_host
