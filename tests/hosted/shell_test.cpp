// Child programs and the "edit" command a host without one gets.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/hosted/shell/child.h"
#include "platform/hosted/shell/edit_command.h"

namespace hosted {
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
    // The editor the fallback should pick: records what it was given.
    write_script(bin / "recorder", "echo \"$@\" > \"$RECORD\"\n");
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

  TempDir tmp;
  fs::path bin;
};

TEST_F(EditCommandTest, FallbackWhereNoEditIsOnThePath) {
  if (EditCommand::on_path("edit", "/usr/bin:/bin")) GTEST_SKIP() << "this host has an edit";
  EditCommand edit(path(), tmp.path().string());
  ASSERT_FALSE(edit.directory().empty());
  const fs::path dir = edit.directory();
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "edit").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(edit.child_path(), dir.string() + ":" + path());

  setenv("EDITOR", "recorder -x", 1);
  EXPECT_EQ(run_to_end("edit leitmemf.txt", edit.child_path()), 0);
  EXPECT_EQ(read(tmp.path() / "record"), "-x leitmemf.txt\n");

  setenv("VISUAL", "recorder -v", 1);  // VISUAL comes before EDITOR
  EXPECT_EQ(run_to_end("edit leitmemf.txt", edit.child_path()), 0);
  EXPECT_EQ(read(tmp.path() / "record"), "-v leitmemf.txt\n");

  edit.remove();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(edit.child_path(), "");
}

TEST_F(EditCommandTest, FallbackFindsAnEditorWithoutVariables) {
  if (EditCommand::on_path("edit", "/usr/bin:/bin")) GTEST_SKIP() << "this host has an edit";
  // Only a "nano" on the PATH: the fallback and the stub need nothing else.
  write_script(bin / "nano", "echo nano \"$@\" > \"$RECORD\"\n");
  EditCommand edit(bin.string(), tmp.path().string());
  ASSERT_FALSE(edit.directory().empty());
  EXPECT_EQ(run_to_end("edit leitmemf.txt", edit.child_path()), 0);
  EXPECT_EQ(read(tmp.path() / "record"), "nano leitmemf.txt\n");
}

TEST_F(EditCommandTest, EditorNamedEditIsSkippedNotLooped) {
  if (EditCommand::on_path("edit", "/usr/bin:/bin")) GTEST_SKIP() << "this host has an edit";
  // EDITOR=edit would call the fallback again and again; it is passed over
  // for the first default editor, here the test's own sensible-editor.
  write_script(bin / "sensible-editor", "echo sensible \"$@\" > \"$RECORD\"\n");
  EditCommand edit(path(), tmp.path().string());
  setenv("EDITOR", "edit", 1);
  EXPECT_EQ(run_to_end("edit leitmemf.txt", edit.child_path()), 0);
  EXPECT_EQ(read(tmp.path() / "record"), "sensible leitmemf.txt\n");
}

TEST_F(EditCommandTest, EditorVariablesThatLeadBackToEditNeverLoop) {
  if (EditCommand::on_path("edit", "/usr/bin:/bin")) GTEST_SKIP() << "this host has an edit";
  write_script(bin / "sensible-editor", "echo sensible \"$@\" > \"$RECORD\"\n");
  EditCommand edit(path(), tmp.path().string());
  ASSERT_FALSE(edit.directory().empty());
  // Named first, with options or blanks around it: passed over.
  for (const char* editor : {"edit -x", " edit", "\tedit\t-w ", "/somewhere/edit -x"}) {
    SCOPED_TRACE(editor);
    fs::remove(tmp.path() / "record");
    setenv("EDITOR", editor, 1);
    EXPECT_EQ(run_to_end("edit leitmemf.txt", edit.child_path()), 0);
    EXPECT_EQ(read(tmp.path() / "record"), "sensible leitmemf.txt\n");
  }
  // Reached through another command: the fallback is not on that command's
  // PATH, so nothing answers to "edit" and the shell says so.
  for (const char* editor : {"env edit", "sh -c edit", "env VISUAL= edit"}) {
    SCOPED_TRACE(editor);
    setenv("EDITOR", editor, 1);
    EXPECT_EQ(run_to_end("edit leitmemf.txt 2>/dev/null", edit.child_path()), 127);
  }
}

TEST_F(EditCommandTest, NoEditorAtAllIsACommandNotFound) {
  if (EditCommand::on_path("edit", "/usr/bin:/bin")) GTEST_SKIP() << "this host has an edit";
  // No variables and none of the default editors: only what the shell needs.
  const fs::path empty = tmp.path() / "empty";
  fs::create_directory(empty);
  for (const char* tool : {"sh", "env"}) {
    fs::create_symlink(EditCommand::on_path(tool, "/usr/bin") ? "/usr/bin/" + std::string(tool)
                                                              : "/bin/" + std::string(tool),
                       empty / tool);
  }
  EditCommand edit(empty.string(), tmp.path().string());
  ASSERT_FALSE(edit.directory().empty());
  EXPECT_EQ(run_to_end("edit leitmemf.txt 2>/dev/null", edit.child_path()), 127);
}

TEST_F(EditCommandTest, RealEditWins) {
  write_script(bin / "edit", "exit 0\n");
  EditCommand edit(path(), tmp.path().string());
  EXPECT_EQ(edit.directory(), "");
  EXPECT_EQ(edit.child_path(), "");
}

TEST_F(EditCommandTest, RemovedWhenItGoes) {
  if (EditCommand::on_path("edit", "/usr/bin:/bin")) GTEST_SKIP() << "this host has an edit";
  fs::path dir;
  {
    EditCommand edit(path(), tmp.path().string());
    dir = edit.directory();
    ASSERT_TRUE(fs::exists(dir / "edit"));
  }
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace hosted
