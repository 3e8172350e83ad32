// The capture files a process makes, one at a time, by its OS's rules: what
// the edge's create_file, check_file and commit_file (pc::Edge) are on a
// host. Each OS half keeps it its own way (platform/linux/files/,
// platform/windows/capture_file.h); the host edge holds one.
#pragma once

#include <cstdio>
#include <string>

namespace host {

class CaptureFile {
 public:
  CaptureFile() = default;
  virtual ~CaptureFile() = default;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // Makes a new file at `name` for binary writing, marked as written until
  // it is closed; nullptr with errno (the half's refusal, or why it could
  // not be made) where it cannot. The earlier file at the name is replaced
  // only once the new one is there.
  virtual std::FILE* create(const char* name) = 0;
  // pc::Edge::check_file for the last file made (true too when it was not
  // made here): what was written is kept in a new file beside the name.
  // Each file made is checked once.
  virtual bool check(const char* name, std::string& kept, int& error) = 0;
  // pc::Edge::commit_file: `file` written out onto the disk.
  virtual bool commit(std::FILE* file) = 0;
};

}  // namespace host
