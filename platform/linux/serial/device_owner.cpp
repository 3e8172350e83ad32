#include "platform/linux/serial/device_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace linux_host {
namespace {

// The device numbers the kernel gives for good: /dev/tty (whichever is the
// process's controlling terminal), /dev/console, and the virtual consoles
// tty0 to tty63.
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kControllingTtyMinor = 0;
constexpr unsigned kConsoleMinor = 1;
constexpr unsigned kMultiplexerMinor = 2;  // /dev/ptmx: each open makes a new pseudo-terminal
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kVirtualConsoles = 64;
// The slaves of the pseudo-terminals (/dev/pts/<n>), which sysfs does not
// show: majors 136 to 143.
constexpr unsigned kPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;

std::optional<std::string> first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// A descriptor held for the length of one call, above the standard ones:
// where one of those is closed, the hold must not pass for it (our own
// terminal is told by what descriptors 0 to 2 are).
struct Held {
  explicit Held(int f) : fd(above_standard(f)) {}
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  const int fd;

 private:
  static int above_standard(int f) {
    if (f < 0 || f > STDERR_FILENO) return f;
    const int moved = ::fcntl(f, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(f);
    errno = err;
    return moved;
  }
};

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::optional<dev_t> DeviceOwners::sysfs_device(const std::string& name) const {
  const std::optional<std::string> line = first_line(paths_.sys + "/class/tty/" + name + "/dev");
  unsigned dev_major = 0, dev_minor = 0;
  if (!line || std::sscanf(line->c_str(), "%u:%u", &dev_major, &dev_minor) != 2) return std::nullopt;
  return makedev(dev_major, dev_minor);
}

std::optional<std::vector<dev_t>> DeviceOwners::console_devices() const {
  std::vector<dev_t> devices;
  // The console as this system's /dev shows it (in a container, often some
  // pseudo-terminal bound there).
  struct stat st {};
  if (::stat((paths_.dev + "/console").c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode)) devices.push_back(st.st_rdev);
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  // The terminals the kernel writes its console to (ttyS0 tty0).
  const std::optional<std::string> active = first_line(paths_.sys + "/class/tty/console/active");
  if (!active) return std::nullopt;
  std::istringstream names(*active);
  std::string name;
  while (names >> name) {
    const std::optional<dev_t> device = sysfs_device(name);
    if (!device) return std::nullopt;
    devices.push_back(*device);
  }
  return devices;
}

std::string DeviceOwners::why_not_a_terminal(dev_t rdev) const {
  if (major(rdev) >= kPtySlaveMajor && major(rdev) < kPtySlaveMajor + kPtySlaveMajors) return {};
  namespace fs = std::filesystem;
  const fs::path chars = fs::path(paths_.sys) / "dev" / "char";
  std::error_code ec;
  const fs::path subsystem = fs::read_symlink(chars / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev))) / "subsystem", ec);
  if (ec) {
    // A device sysfs does not know is none of its terminals; but without
    // sysfs nothing can be told.
    std::error_code seen;
    if (ec == std::errc::no_such_file_or_directory && fs::is_directory(chars, seen)) return kNotATerminal;
    return "it cannot be told whether it is a terminal (" + chars.string() + " cannot be read)";
  }
  const fs::path normal = subsystem.lexically_normal();
  if (normal.filename() == "tty" && normal.parent_path().filename() == "class") return {};
  return kNotATerminal;
}

std::string DeviceOwners::why_not_ours(dev_t rdev) const {
  if (major(rdev) == kTtyAuxMajor && minor(rdev) == kControllingTtyMinor) return "it is this program's own terminal";
  if (major(rdev) == kTtyAuxMajor && minor(rdev) == kConsoleMinor) return "it is the system console";
  if (major(rdev) == kTtyAuxMajor && minor(rdev) == kMultiplexerMinor)
    return "it is the pseudo-terminal multiplexer, which makes new terminals and is never a printer's line";
  if (major(rdev) == kVirtualConsoleMajor && minor(rdev) < kVirtualConsoles) return "it is a console of the system";
  const std::optional<std::vector<dev_t>> consoles = console_devices();
  if (!consoles) return "it cannot be told whether it is the system console";
  for (dev_t console : *consoles) {
    if (console == rdev) return "it is the system console";
  }
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) return "it is this program's own terminal";
  }
  return {};
}

std::string DeviceOwners::why_not_a_uart(const std::string& name) const {
  const std::optional<std::string> type = first_line(paths_.sys + "/class/tty/" + name + "/type");
  if (!type || !all_digits(*type)) return "its port type cannot be read";
  if (std::stoul(*type) == 0) return "there is no UART behind it (Linux reports its port type as unknown)";
  return {};
}

std::string DeviceOwners::why_not_free(const std::string& name) const {
  // The 8250 driver makes ttyS0 to ttyS3 (and more) whether or not a UART
  // is there, and a login line's modem answers to DTR.
  if (name.starts_with("ttyS")) {
    std::string why = why_not_a_uart(name);
    if (!why.empty()) return why;
  }
  const std::optional<dev_t> device = sysfs_device(name);
  if (!device) return "its device number cannot be read";
  struct stat st {};
  if (::stat((paths_.dev + "/" + name).c_str(), &st) != 0) return "it has no device node";
  if (!S_ISCHR(st.st_mode) || st.st_rdev != *device) return "its device node is not that of the tty";
  return why_not_ours(*device);
}

bool DeviceOwners::keeps_identity(const std::string& path) const {
  const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  const std::filesystem::path dir = normal.parent_path();
  const std::string name = normal.filename().string();
  const std::filesystem::path dev = std::filesystem::path(paths_.dev).lexically_normal();
  if (dir == dev / "serial" / "by-id") return !name.empty();
  if (dir != dev) return false;
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    const std::size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) == 0 && all_digits(name.substr(n))) return true;
  }
  return false;
}

std::string why_in_a_session(int fd) {
  const std::string unknown = "it cannot be told whether a session uses it";
  // The child runs none of our signal handlers: every signal stays blocked
  // in it, the hang-up that giving the terminal up sends its own group too.
  sigset_t all, before;
  ::sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setsid() < 0) ::_exit(2);
    if (::ioctl(fd, TIOCSCTTY, 0) < 0) ::_exit(errno == EPERM ? 1 : 2);
    // Given up before the end: a session leader that ends with its terminal
    // would hang the line up.
    ::_exit(::ioctl(fd, TIOCNOTTY) == 0 ? 0 : 3);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (child < 0) return unknown;
  int status = 0;
  pid_t r;
  do r = ::waitpid(child, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r != child || !WIFEXITED(status)) return unknown;
  switch (WEXITSTATUS(status)) {
    case 0: return {};
    case 1: return "it is a session's controlling terminal";
    default: return unknown;
  }
}

std::string permission_denied(gid_t gid) {
  const struct group* g = ::getgrgid(gid);
  if (g != nullptr && std::strcmp(g->gr_name, "dialout") == 0)
    return "permission denied (add your user to the dialout group)";
  return "permission denied";
}

int open_terminal(const std::string& path, const DeviceOwners& owners, std::string& error) {
  auto no_such_device = [](int err) { return err == ENOENT || err == ENOTDIR || err == ENXIO || err == ENODEV; };
  auto said = [&](const std::string& text) {
    error = path + ": " + text;
    return -1;
  };
  // What the path names is held, not opened (O_PATH: neither the device's
  // own open nor a FIFO's is called), and looked at; only a terminal of
  // nobody's is then opened, through that hold, so that what is opened is
  // what was looked at, whatever the name leads to by then.
  const Held held(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat named {};
  if (held.fd < 0 || ::fstat(held.fd, &named) != 0) {
    const int err = errno;
    if (no_such_device(err)) return said("no such device");
    if (err == EACCES) return said("permission denied");
    return said(std::strerror(err));
  }
  if (!S_ISCHR(named.st_mode)) return said("not a serial device");
  std::string why = owners.why_not_a_terminal(named.st_rdev);
  if (why == DeviceOwners::kNotATerminal) return said("not a serial device");
  if (why.empty()) why = owners.why_not_ours(named.st_rdev);
  if (!why.empty()) return said("not taken: " + why);

  const std::string through = "/proc/self/fd/" + std::to_string(held.fd);
  const int fd = ::open(through.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) return said(permission_denied(named.st_gid));
    if (err == EBUSY) return said("is in use by another program");
    // The device itself is held: a name that leads nowhere is /proc's.
    if (err == ENOENT || err == ENOTDIR)
      return said("cannot be opened as it was looked at (" + through + ": " + std::strerror(err) + ")");
    if (no_such_device(err)) return said("no such device");
    return said(std::strerror(err));
  }
  auto refused = [&](const std::string& text) {
    ::close(fd);
    return said(text);
  };
  if (!::isatty(fd)) return refused("not a serial device");
  why = why_in_a_session(fd);
  if (!why.empty()) return refused("not taken: " + why);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return refused("is in use by another program");
    return refused(std::string("cannot lock: ") + std::strerror(errno));
  }
  return fd;
}

}  // namespace linux_host
