// Creating a file for the program to write, on a POSIX host.
//
// A capture is always a new file of the user the program runs as: made
// beside the name, under a name of its own no one else can have made, and
// renamed over the name at once. So a file someone else put at the name (a
// file of another user, a second name of another file) is never written:
// the name takes the new file and the old file keeps what it held (a shop's
// hard-link backup, `ln leitmemf.txt copia.txt`, keeps the earlier reading).
// Symbolic links, FIFOs, devices and folders at the name are refused, and
// nothing they lead to is opened or touched.
//
// While it is written the file carries a writer's mark: a write lock on one
// byte far past any end (kWriterMark). Only a program that can write the
// file can take one, so no one who can only read it can hold a reading off;
// and a leitmemf finding the mark knows another leitmemf writes the file.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include "platform/host/capture_file.h"

namespace files {

// The byte whose write lock marks a file a leitmemf is writing.
constexpr off_t kWriterMark = 0x4C45'4954'4D45'4D46;  // "LEITMEMF"

// Why no capture can be made at `name` now, as an errno; 0 where one can.
// Looks at the name and its folder only, opening nothing of what stands at
// the name but a regular file (to read its writer's mark):
//   ENOENT   the folder is missing          ENOTDIR  a part of it is no folder
//   EACCES   the folder cannot be written   EROFS    nor can its disk
//   ELOOP    the name is a symbolic link    EISDIR   the name is a folder
//   EINVAL   the name is no regular file (a FIFO, a device, a socket)
//   EPERM    the name is another user's file in a sticky folder, which
//            keeps it from being replaced
//   EBUSY    another leitmemf writes it now
int refusal(const char* name);

// The capture files a process makes (host::CaptureFile), made as above; a
// file is known again by its device and inode, and committed with fsync.
class CaptureFile final : public host::CaptureFile {
 public:
  ~CaptureFile() override;
  std::FILE* create(const char* name) override;
  bool check(const char* name, std::string& kept, int& error) override;
  bool commit(std::FILE* file) override;

 private:
  void forget();

  std::string name_;   // as given to create
  int folder_ = -1;    // the folder it was made in (O_PATH)
  std::string base_;   // its name there
  int reader_ = -1;    // the file made, read-only and unmarked
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace files
