// Creating a file for the program to write, on Windows: the rule of the
// other edges. A capture is always a new file of the program's own, made
// beside the name and renamed over it at once (the earlier file, and any
// other name it has, keeps what it held); a folder, a device's name, a name
// that stands for another (a symbolic link, a junction, a mount point) or
// one that is no file name at all is refused before anything is opened.
//
// While it is written the file carries a writer's mark: a lock on one byte
// far past any end (kWriterMark), which goes with the file's handle. Others
// may read the file meanwhile; a leitmemf finding the mark knows another
// leitmemf writes it.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/host/capture_file.h"

namespace windows {

// The byte whose lock marks a file a leitmemf is writing.
constexpr ULONGLONG kWriterMark = 0x4C45'4954'4D45'4D46ULL;  // "LEITMEMF"

// Why no capture can be made at `name` now, as an errno; 0 where one can.
// Opens no device and nothing a link leads to; only a file already at the
// name is opened, to read its writer's mark:
//   ENODEV   a device's name (NUL, CON, COM1, LPT1, CONIN$, \\.\NUL …)
//   EILSEQ   no file name (blank; a wildcard or another character no file
//            name holds; a stream of a file, "a.txt:b")
//   ENOENT   the folder is missing          ENOTDIR  a part of it is no folder
//   EACCES   the folder may not be looked at
//   ELOOP    the name stands for another (a symbolic link, a junction)
//   EISDIR   the name is a folder
//   EBUSY    another leitmemf writes it now
//   ETXTBSY  another program has it open, shared with no reader
int refusal(const char* name);

// The capture files a process makes (host::CaptureFile), made as above; a
// file is known again by its volume and file ID, and committed with
// FlushFileBuffers.
class CaptureFile final : public host::CaptureFile {
 public:
  ~CaptureFile() override;
  // nullptr with errno ETXTBSY too where another program holds the earlier
  // file so that it cannot be replaced.
  std::FILE* create(const char* name) override;
  bool check(const char* name, std::string& kept, int& error) override;
  bool commit(std::FILE* file) override;

 private:
  void forget();

  std::string name_;            // as given to create
  std::wstring full_;           // its full path
  HANDLE reader_ = nullptr;     // the file made, read-only, unmarked, shared with all
  BY_HANDLE_FILE_INFORMATION made_{};
};

// Whether a reparse point with `tag` is refused: one that names another
// file or folder (IsReparseTagNameSurrogate). Others are the file itself
// with a filter's data on it (a cloud placeholder of a synced folder,
// deduplication) and are written like any file.
bool refused_reparse_tag(DWORD tag);

}  // namespace windows
