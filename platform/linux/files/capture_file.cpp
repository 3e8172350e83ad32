#include "platform/linux/files/capture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <string>
#include <utility>

namespace files {

namespace {

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// `name` as its folder (with its '/', empty for the working one) and the
// name in it.
struct Split {
  std::string folder;
  std::string base;
};

Split split(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return {"", name};
  return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

int open_folder(const std::string& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether another leitmemf holds the writer's mark of the regular file
// `base`. The file is reopened for reading through its own descriptor,
// never by its name again, so nothing else is ever opened in its place; a
// file that cannot be read (another user's) tells nothing.
bool marked(int folder, const std::string& base) {
  const Fd path(::openat(folder, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (path.get() < 0) return false;
  struct stat st {};
  if (::fstat(path.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(path.get());
  const Fd file(::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return false;
  // A read lock conflicts only with a write lock: a reader's own read lock
  // is never seen.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kWriterMark;
  lock.l_len = 1;
  return ::fcntl(file.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Why what stands at `base` in `folder` may not be replaced by a capture;
// 0 where it may, or where nothing stands there.
int entry_refusal(int folder, const std::string& base) {
  struct stat st {};
  if (::fstatat(folder, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // A sticky folder keeps a file from being replaced by anyone but its
  // owner, the folder's and root.
  struct stat dir {};
  if (::fstat(folder, &dir) != 0) return errno;
  const uid_t me = ::geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir.st_uid != me) return EPERM;
  if (marked(folder, base)) return EBUSY;
  return 0;
}

// Why `base` in `folder` cannot take a capture now; 0 where it can.
int refusal_in(int folder, const std::string& base) {
  if (base.empty() || base == "." || base == "..") return EISDIR;
  if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return entry_refusal(folder, base);
}

// The mode a file made by open(2) with 0666 gets.
mode_t file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string random_letters() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string text;
  for (int i = 0; i < 8; ++i) text += kLetters[random() % (sizeof kLetters - 1)];
  return text;
}

// A new file in `folder` named `before`, eight letters and `after`, made
// here (a name no one else made, so nothing someone planted is ever
// opened), for the user alone until the caller gives it its mode
// (file_mode); its name in `made`. With `mark`, it carries the writer's
// mark from the start.
int make_new(int folder, const std::string& before, const std::string& after, bool mark, std::string& made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    made = before + random_letters() + after;
    const int fd =
        ::openat(folder, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kWriterMark;
    lock.l_len = 1;
    if (mark && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      ::unlinkat(folder, made.c_str(), 0);
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes all of `data` to `fd`; false with errno where it could not.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool same(const struct stat& a, dev_t device, ino_t inode) { return a.st_dev == device && a.st_ino == inode; }

}  // namespace

int refusal(const char* name) {
  const Split parts = split(name);
  const Fd folder(open_folder(parts.folder));
  if (folder.get() < 0) return errno;
  return refusal_in(folder.get(), parts.base);
}

CaptureFile::~CaptureFile() { forget(); }

bool CaptureFile::commit(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(fileno(file)) == 0; }

void CaptureFile::forget() {
  if (folder_ >= 0) ::close(folder_);
  if (reader_ >= 0) ::close(reader_);
  folder_ = reader_ = -1;
  name_.clear();
  base_.clear();
}

std::FILE* CaptureFile::create(const char* name) {
  forget();
  const Split parts = split(name);
  Fd folder(open_folder(parts.folder));
  if (folder.get() < 0) return nullptr;
  if (const int why = refusal_in(folder.get(), parts.base); why != 0) {
    errno = why;
    return nullptr;
  }
  std::string made;
  Fd file(make_new(folder.get(), "." + parts.base + ".", "", true, made));
  if (file.get() < 0) return nullptr;
  // What is read back, should the name be taken from the file, is the file
  // made: a description of its own, without the mark, which goes with the
  // writer's.
  Fd reader(::openat(folder.get(), made.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat st {}, again {};
  const bool ours = reader.get() >= 0 && ::fstat(file.get(), &st) == 0 && ::fstat(reader.get(), &again) == 0 &&
                    same(again, st.st_dev, st.st_ino);
  // The mark is looked for again just before the name is taken, with this
  // file's own mark already set: of two writers, the later to look sees the
  // other's file there. Two that look at the same instant may both rename
  // over it; the one whose file lost the name finds it so when it checks
  // (check), and keeps its reading beside it.
  const bool free = ours && !marked(folder.get(), parts.base);
  if (!free || ::fchmod(file.get(), file_mode()) != 0 ||
      ::renameat(folder.get(), made.c_str(), folder.get(), parts.base.c_str()) != 0) {
    const int error = !ours ? EIO : !free ? EBUSY : errno;
    ::unlinkat(folder.get(), made.c_str(), 0);
    errno = error;
    return nullptr;
  }
  std::FILE* stream = ::fdopen(file.get(), "wb");
  if (stream == nullptr) return nullptr;
  file.release();
  name_ = name;
  folder_ = folder.release();
  base_ = parts.base;
  reader_ = reader.release();
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return stream;
}

bool CaptureFile::check(const char* name, std::string& kept, int& error) {
  kept.clear();
  error = 0;
  if (folder_ < 0 || name_ != name) return true;
  struct stat st {};
  if (::fstatat(folder_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same(st, device_, inode_)) {
    forget();
    return true;
  }
  // Kept beside it: "leitmemf-XXXXXXXX.txt" for "leitmemf.txt".
  const std::size_t dot = base_.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? base_.substr(0, dot) : base_;
  const std::string ext = has_ext ? base_.substr(dot) : "";
  std::string made;
  const Fd copy(make_new(folder_, stem + "-", ext, false, made));
  bool copied = copy.get() >= 0;
  if (!copied) error = errno;
  std::array<char, 65536> buffer{};
  for (off_t at = 0; copied;) {
    const ssize_t n = ::pread(reader_, buffer.data(), buffer.size(), at);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !write_all(copy.get(), buffer.data(), static_cast<std::size_t>(n))) {
      error = errno;
      copied = false;
      break;
    }
    at += n;
  }
  if (copied && (::fchmod(copy.get(), file_mode()) != 0 || ::fsync(copy.get()) != 0)) {
    error = errno;
    copied = false;
  }
  if (copied) {
    kept = split(name_).folder + made;
  } else if (copy.get() >= 0) {
    ::unlinkat(folder_, made.c_str(), 0);
  }
  forget();
  return false;
}

}  // namespace files
