#include "platform/files/create_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace files {

namespace {

// Closes `fd` and gives nullptr, with errno telling why.
std::FILE* refuse(int fd, int error) {
  ::close(fd);
  errno = error;
  return nullptr;
}

}  // namespace

std::FILE* create_regular(const char* name) {
  // What is opened is what is looked at: the checks go on the descriptor,
  // never on the name, which may change in between. O_NOFOLLOW refuses a
  // link at the name; O_NONBLOCK keeps a FIFO without a reader (or a device
  // that waits for its line) from holding the open; O_NOCTTY keeps a
  // terminal from becoming ours. Nothing is emptied before it is known to be
  // a regular file of its own, and ours to write.
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(fd, errno);
  if (!S_ISREG(st.st_mode)) return refuse(fd, EINVAL);
  // A second name of another file: writing it would write that file.
  if (st.st_nlink > 1) return refuse(fd, EMLINK);
  // Held for as long as the file is open: one writer at a time. Another
  // program of ours writing it now holds it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(fd, errno == EWOULDBLOCK ? EBUSY : errno);
  const int flags = ::fcntl(fd, F_GETFL);
  if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return refuse(fd, errno);
  }
  std::FILE* file = ::fdopen(fd, "wb");
  return file != nullptr ? file : refuse(fd, errno);
}

}  // namespace files
