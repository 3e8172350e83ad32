// The fault table's rows for a capture file that cannot be written, on the
// emulated PC: two readings in one run of the whole program, the first one
// into a file that cannot be created or written, or into a name where
// something other than a regular file stands. Then what stands at the name
// and is replaced (a second name, a file a reader holds), and a name
// replaced by someone else before the editor opens it.
//
// What every row must hold: the operator is told, in words, that the file
// was not created or is incomplete, and the editor is not started for it;
// nothing behind a link is written, and nothing blocks; the whole answer is
// taken off the line, by the capture, or by the emptying of the line before
// the menu and before the next command, so the second reading, asked for
// once the printer has had time to finish, gets a clean reply of its own
// (its status report shows ACK 00 00); the run ends by itself.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fault_run.h"
#include "platform/linux/files/capture_file.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

const std::string kFirst = std::string("\x1B\x08", 2) + "010395310395R";
const std::string kSecond = std::string("\x1B\x08", 2) + "010495300495R";
const std::string kCannotCreate = "Erro: nao foi possivel criar o arquivo";
const std::string kIncomplete = "Erro de gravacao: o arquivo leitmemf.txt";
const std::string kAck = "ACK 00 00";
const std::string kInUse = "leitmemf.txt: em uso por outro leitmemf";

enum class Place {
  disk_full,         // every write fails (a file-size limit of 0, as a full disk)
  directory,         // a directory stands where leitmemf.txt would go
  read_only,         // the directory cannot be written, and the program runs as nobody
  link_to_file,      // leitmemf.txt is a symbolic link to someone's file
  link_to_dev_null,  // leitmemf.txt is a symbolic link to /dev/null
  fifo,              // leitmemf.txt is a FIFO that nobody reads
  held,              // another leitmemf is writing leitmemf.txt (holds its mark)
};

// What a link leads to, and what it holds: it must hold it still.
const std::string kOther = "someone-else.txt";
const std::string kOtherText = "not the program's to write\n";

struct FileRow {
  const char* name;
  Place place;
  bool freed;  // the operator puts it right before the second reading
};

void PrintTo(const FileRow& row, std::ostream* os) { *os << row.name; }

// Drops every privilege in the run's child: root writes anywhere whatever
// the permissions say.
void become_nobody() {
  if (::geteuid() != 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
    ::_exit(120);
  }
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Takes (F_WRLCK), or gives up (F_UNLCK), the mark a leitmemf writing the
// file holds, as one would.
int mark(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = files::kWriterMark;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock);
}

class UnwritableCaptureFile : public ::testing::TestWithParam<FileRow> {};

TEST_P(UnwritableCaptureFile, IsToldAndTheLineStaysInStep) {
  const FileRow& row = GetParam();
  constexpr std::uint64_t kSize = 20'000;
  const std::string& notice = row.place == Place::disk_full ? kIncomplete
                              : row.place == Place::held    ? kInUse
                                                            : kCannotCreate;
  // The other program's hold on the file, for as long as the run lasts.
  int holder = -1;

  RunSetup setup;
  setup.size = kSize;
  setup.watch = {notice, kAck};
  // An answer takes about 21 s on the line; the operator asks again after
  // 25 s at the menu.
  setup.keys.keys("1D010395310395", kHuman).keys(" k", kHuman).key('1', 25 * kSec).keys("D010495300495", kHuman);
  setup.keys.keys(" ", kHuman);
  if (!row.freed) setup.keys.keys("k", kHuman);
  if (row.place == Place::disk_full) setup.file_size_limit = 0;
  // And leaves as late, when the second answer too has come.
  setup.keys.key(27, 25 * kSec);
  setup.prepare = [row, &holder](const std::string& dir) {
    const fs::path file = fs::path(dir) / kFile;
    switch (row.place) {
      case Place::disk_full: break;
      case Place::directory: fs::create_directory(file); break;
      case Place::read_only: ::chmod(dir.c_str(), 0555); break;
      case Place::link_to_file: {
        std::ofstream(fs::path(dir) / kOther) << kOtherText;
        fs::create_symlink(kOther, file);
        break;
      }
      case Place::link_to_dev_null: fs::create_symlink("/dev/null", file); break;
      case Place::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0); break;
      case Place::held: {
        std::ofstream(file) << kOtherText;
        holder = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(mark(holder, F_WRLCK), 0);
        break;
      }
    }
  };
  setup.arrange = [row, &holder](WatchedPrinter& p) {
    if (row.place == Place::read_only) become_nobody();
    if (!row.freed) return;
    // The second reading's command: the operator has made room by then,
    // or taken away what stood in the file's place, or the other program
    // has finished with it.
    p.on_frame = [row, &holder](const std::vector<std::uint8_t>&, std::size_t index) {
      if (index != 2) return;
      if (row.place == Place::held) {
        mark(holder, F_UNLCK);
        return;
      }
      if (row.place == Place::disk_full) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return;
      }
      std::error_code ec;
      fs::remove(kFile, ec);
    };
  };
  if (row.place == Place::read_only && ::geteuid() != 0 && ::access(".", W_OK) != 0) {
    GTEST_SKIP() << "cannot make a directory this user may not write";
  }

  const Outcome run = faults::run(setup);
  if (holder >= 0) ::close(holder);
  const Result& r = run.result;
  const Record& rec = run.record;
  ASSERT_FALSE(r.crashed) << r.stall_report;
  ASSERT_TRUE(r.exited) << r.stall_report;
  // The end tells how the last reading went: saved, or not, and why.
  if (row.freed) {
    EXPECT_EQ(r.exit_code, 0);
  } else {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.said_at_exit, row.place == Place::disk_full
                                  ? "leitmemf: leitmemf.txt is incomplete: a write failed: it holds 0 bytes"
                                  : "leitmemf: the reading was not saved: leitmemf.txt could not be created");
  }
  EXPECT_EQ(r.keys_left, 0u) << screen_text(r);

  // Both readings were asked for, after the detection's status request.
  ASSERT_EQ(rec.frames.size(), 3u);
  EXPECT_EQ(rec.frames[1], kFirst);
  EXPECT_EQ(rec.frames[2], kSecond);

  // Every byte of both answers reached the PC, and nothing else was sent:
  // the detection's reply, the first answer, the second answer. All were
  // taken off the ring, but for a second answer that no file took: it waits
  // there when ESC ends the program.
  const std::string first = model_reply({}, kSize, bytes(kFirst));
  const std::string second = model_reply({}, kSize, bytes(kSecond));
  EXPECT_TRUE(rec.delivered == std::string("\x06\x00\x00", 3) + first + second)
      << hex(rec.delivered.substr(0, 8)) << " ... " << rec.delivered.size() << " bytes";
  if (row.freed || row.place == Place::disk_full) {
    EXPECT_TRUE(rec.ring_empty);
  }
  EXPECT_EQ(rec.lost, 0u);

  // The operator was told each time, and both status reports were clean.
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0].size(), row.freed ? 1u : 2u) << "the notice \"" << notice << "\"";
  EXPECT_EQ(rec.seen[1].size(), 2u) << "the status report's ACK 00 00";

  if (row.freed) {
    // The second reading went through as if nothing had happened.
    bool ended = false;
    const std::string expected = capture_of(second, ended);
    ASSERT_TRUE(ended);
    ASSERT_EQ(r.files.count(kFile), 1u);
    EXPECT_TRUE(r.files.at(kFile) == expected) << hex(r.files.at(kFile));
    EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"});
  } else {
    // Nothing was reported as a success: no editor, no capture file (on the
    // full disk, one that was made and holds nothing).
    EXPECT_TRUE(r.shell_commands.empty());
    if (row.place == Place::disk_full) {
      ASSERT_EQ(r.files.count(kFile), 1u);
      EXPECT_EQ(r.files.at(kFile), "");
    } else if (row.place == Place::held) {
      ASSERT_EQ(r.files.count(kFile), 1u);
      EXPECT_EQ(r.files.at(kFile), kOtherText) << "emptied or written while another program held it";
    } else {
      EXPECT_EQ(r.files.count(kFile), 0u);
    }
  }
  if (row.place == Place::link_to_file) {
    ASSERT_EQ(r.files.count(kOther), 1u);
    EXPECT_EQ(r.files.at(kOther), kOtherText) << "written through the link";
  }
  EXPECT_NE(screen_text(r).find("KORVANIX S/A"), std::string::npos) << screen_text(r);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnwritableCaptureFile,
                         ::testing::Values(FileRow{"DiskFull", Place::disk_full, false},
                                           FileRow{"DiskFullThenFreed", Place::disk_full, true},
                                           FileRow{"DirectoryInTheWay", Place::directory, false},
                                           FileRow{"DirectoryInTheWayThenRemoved", Place::directory, true},
                                           FileRow{"ReadOnlyDirectoryAsNobody", Place::read_only, false},
                                           FileRow{"LinkToAnotherFile", Place::link_to_file, false},
                                           FileRow{"LinkToAnotherFileThenRemoved", Place::link_to_file, true},
                                           FileRow{"LinkToDevNull", Place::link_to_dev_null, false},
                                           FileRow{"FifoNobodyReads", Place::fifo, false},
                                           FileRow{"FifoNobodyReadsThenRemoved", Place::fifo, true},
                                           FileRow{"HeldByAnotherProgram", Place::held, false},
                                           FileRow{"HeldByAnotherProgramThenReleased", Place::held, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// One reading of 20000 bytes into a name where `prepare` put something;
// the printer's `arrange`d. The operator answers the status report and,
// at the menu again, leaves.
Outcome one_reading(std::function<void(const std::string&)> prepare, std::function<void(WatchedPrinter&)> arrange,
                    std::vector<std::string> watch = {}) {
  RunSetup setup;
  setup.size = 20'000;
  setup.watch = std::move(watch);
  setup.keys.keys("1D010395310395", kHuman).keys(" ", kHuman).keys("k", kHuman).key(27, 25 * kSec);
  setup.prepare = std::move(prepare);
  setup.arrange = std::move(arrange);
  return faults::run(setup);
}

std::string the_reading() {
  bool ended = false;
  return capture_of(model_reply({}, 20'000, bytes(kFirst)), ended);
}

// What stands at the name and is replaced by the new reading, never
// written: a second name of another file (a shop's backup, `ln leitmemf.txt
// copia.txt`), which keeps the earlier reading; a file a reader holds with
// a shared lock of either kind, which cannot hold the reading off.
TEST(CaptureFile, WhatStandsAtTheNameIsReplacedNeverWritten) {
  const std::string kBackup = "copia.txt";
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "a hard-link backup" : "a reader's locks");
    int reader = -1;
    const Outcome run = one_reading(
        [&](const std::string& dir) {
          const fs::path file = fs::path(dir) / kFile;
          std::ofstream(file) << kOtherText;
          if (backup) {
            fs::create_hard_link(file, fs::path(dir) / kBackup);
            return;
          }
          reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
          ASSERT_GE(reader, 0);
          ASSERT_EQ(::flock(reader, LOCK_SH | LOCK_NB), 0);
          struct flock whole {};
          whole.l_type = F_RDLCK;
          whole.l_whence = SEEK_SET;
          ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &whole), 0);
        },
        nullptr);
    if (reader >= 0) ::close(reader);
    const Result& r = run.result;
    ASSERT_TRUE(r.exited) << r.stall_report;
    EXPECT_EQ(r.shell_commands, std::vector<std::string>{"edit leitmemf.txt"}) << screen_text(r);
    ASSERT_EQ(r.files.count(kFile), 1u);
    EXPECT_TRUE(r.files.at(kFile) == the_reading()) << hex(r.files.at(kFile));
    if (backup) {
      ASSERT_EQ(r.files.count(kBackup), 1u);
      EXPECT_EQ(r.files.at(kBackup), kOtherText) << "the backup was written";
    }
    // Nothing else was left in the folder (the new file went by its name).
    EXPECT_EQ(r.files.size(), backup ? 2u : 1u);
  }
}

// Someone renames a link to another file over leitmemf.txt while the
// reading is written: the editor never opens what the name leads to; the
// operator is told, and the reading is kept beside it, whole.
TEST(CaptureFile, ANameReplacedBeforeTheEditorIsToldAndTheReadingKept) {
  const std::string kReplaced = "Erro: alguem substituiu o arquivo leitmemf.txt";
  const Outcome run = one_reading(
      [](const std::string& dir) {
        std::ofstream(fs::path(dir) / kOther) << kOtherText;
        fs::create_symlink(kOther, fs::path(dir) / "swap");
      },
      [](WatchedPrinter& p) {
        // The detection's 3 bytes, the reply's 3, then well into the data.
        p.on_sent = [](std::uint64_t sent) {
          if (sent == 3 + 3 + 1000) {
            ASSERT_EQ(::rename("swap", kFile.c_str()), 0);
          }
        };
      },
      {kReplaced, "A leitura esta em leitmemf-"});
  const Result& r = run.result;
  ASSERT_TRUE(r.exited) << r.stall_report;
  EXPECT_TRUE(r.shell_commands.empty()) << "the editor was started";
  ASSERT_EQ(run.record.seen.size(), 2u);
  EXPECT_EQ(run.record.seen[0].size(), 1u) << "the window saying so";
  EXPECT_EQ(run.record.seen[1].size(), 1u) << "the window saying where the reading is";
  EXPECT_EQ(r.files.at(kOther), kOtherText);
  std::vector<std::string> kept;
  for (const auto& [name, content] : r.files) {
    if (!name.starts_with("leitmemf-") || !name.ends_with(".txt")) continue;
    kept.push_back(name);
    EXPECT_TRUE(content == the_reading()) << name << ": " << hex(content);
  }
  ASSERT_EQ(kept.size(), 1u);
  // The end: not saved where it was asked for, and where it is instead.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.said_at_exit.starts_with("leitmemf: the reading is not in leitmemf.txt, which was replaced: it is kept in ") &&
              r.said_at_exit.ends_with(kept[0]))
      << r.said_at_exit;
}

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// Writers that start on one name at the same instant, over and over. Those
// that look at it at once may both take it; what must hold is that no
// reading is lost: of those that made a file, one finds the name still its
// own when it checks, and each other keeps its reading beside it.
TEST(CaptureFile, OfWritersStartingAtOnceNoReadingIsLost) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("leitmemf-writers-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string name = (dir / kFile).string();
  constexpr int kWriters = 8;
  struct Told {
    int made = 0, named = 0;
    char kept[200] = {};
  };
  for (int round = 0; round < 40; ++round) {
    std::ofstream(name) << kOtherText;
    int go[2], told[2], checks[2], ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(checks), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        ::close(checks[1]);
        ::close(told[0]);
        ::close(ready[0]);
        char c = 0;
        if (::read(go[0], &c, 1) != 0) ::_exit(2);
        files::CaptureFile capture;
        std::FILE* f = capture.create(name.c_str());
        if (f == nullptr && errno != EBUSY) ::_exit(3);
        // Every writer has made its file, or been refused, before any checks.
        if (::write(ready[1], "r", 1) != 1 || ::read(checks[0], &c, 1) != 0) ::_exit(2);
        Told t;
        if (f != nullptr) {
          t.made = 1;
          std::fprintf(f, "the reading of %d", static_cast<int>(::getpid()));
          if (std::fclose(f) != 0) ::_exit(4);
          std::string kept;
          int error = 0;
          t.named = capture.check(name.c_str(), kept, error) ? 1 : 0;
          std::snprintf(t.kept, sizeof t.kept, "%s", kept.c_str());
          if (!t.named && kept.empty()) ::_exit(5);
        }
        if (::write(told[1], &t, sizeof t) != sizeof t) ::_exit(6);
        ::_exit(0);
      }
      writers.push_back(pid);
    }
    ::close(go[0]);
    ::close(told[1]);
    ::close(checks[0]);
    ::close(ready[1]);
    ::close(go[1]);  // all at once
    // Once every writer has made its file or been refused: the checks.
    for (int w = 0; w < kWriters; ++w) {
      char c = 0;
      ASSERT_EQ(::read(ready[0], &c, 1), 1) << "round " << round;
    }
    ::close(ready[0]);
    ::close(checks[1]);
    int named = 0, made = 0;
    for (int w = 0; w < kWriters; ++w) {
      Told t;
      ASSERT_EQ(::read(told[0], &t, sizeof t), static_cast<ssize_t>(sizeof t)) << "round " << round;
      made += t.made;
      named += t.named;
      if (t.made && !t.named) {
        std::ifstream in(t.kept, std::ios::binary);
        const std::string kept(std::istreambuf_iterator<char>(in), {});
        EXPECT_TRUE(kept.starts_with("the reading of ")) << t.kept << ": " << kept;
        fs::remove(t.kept);
      }
    }
    ::close(told[0]);
    for (const pid_t pid : writers) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
    }
    EXPECT_GE(made, 1) << "round " << round;
    EXPECT_EQ(named, 1) << "round " << round << ": " << made << " made a file";
    std::ifstream in(name, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}).starts_with("the reading of "));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace faults
