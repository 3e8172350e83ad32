// The fault table's rows for a capture file that cannot be written, on the
// emulated PC: two readings in one run of the whole program, the first one
// into a file that cannot be created or written, or into a name where
// something other than a regular file stands.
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
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fault_run.h"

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
  hard_link,         // leitmemf.txt is a second name of someone's file
  held,              // another leitmemf is writing leitmemf.txt (holds its lock)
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
      case Place::hard_link: {
        std::ofstream(fs::path(dir) / kOther) << kOtherText;
        fs::create_hard_link(fs::path(dir) / kOther, file);
        break;
      }
      case Place::held: {
        std::ofstream(file) << kOtherText;
        holder = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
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
        ::flock(holder, LOCK_UN);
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
    } else if (row.place != Place::hard_link) {
      EXPECT_EQ(r.files.count(kFile), 0u);
    }
  }
  if (row.place == Place::link_to_file || row.place == Place::hard_link) {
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
                                           FileRow{"HardLinkToAnotherFile", Place::hard_link, false},
                                           FileRow{"HardLinkToAnotherFileThenRemoved", Place::hard_link, true},
                                           FileRow{"HeldByAnotherProgram", Place::held, false},
                                           FileRow{"HeldByAnotherProgramThenReleased", Place::held, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace faults
