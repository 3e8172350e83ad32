#include "platform/hosted/serial/device_owner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace hosted {
namespace {

// The device numbers the kernel gives for good: /dev/tty (whichever is the
// process's controlling terminal), /dev/console, and the virtual consoles
// tty0 to tty63.
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kControllingTtyMinor = 0;
constexpr unsigned kConsoleMinor = 1;
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kVirtualConsoles = 64;

std::optional<std::string> first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The controlling terminal that /proc/<pid>/stat gives, as a device number;
// 0 for none, nullopt when the file cannot be read (the process has gone).
std::optional<dev_t> controlling_terminal(const std::string& stat_file) {
  const std::optional<std::string> line = first_line(stat_file);
  if (!line) return std::nullopt;
  // pid (comm) state ppid pgrp session tty_nr ...: comm may hold blanks
  // and parentheses, so the fields are counted from its last ')'.
  const std::size_t after = line->rfind(')');
  if (after == std::string::npos) return std::nullopt;
  unsigned long tty = 0;
  if (std::sscanf(line->c_str() + after + 1, " %*c %*d %*d %*d %lu", &tty) != 1) return std::nullopt;
  if (tty == 0) return dev_t{0};
  const auto tty_major = static_cast<unsigned>((tty >> 8) & 0xFFF);
  const auto tty_minor = static_cast<unsigned>((tty & 0xFF) | ((tty >> 12) & 0xFFF00));
  return makedev(tty_major, tty_minor);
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

std::string DeviceOwners::why_not_ours(dev_t rdev) const {
  if (major(rdev) == kTtyAuxMajor && minor(rdev) == kControllingTtyMinor) return "it is this program's own terminal";
  if (major(rdev) == kTtyAuxMajor && minor(rdev) == kConsoleMinor) return "it is the system console";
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
  const std::string unknown = "it cannot be told whether a session uses it (" + paths_.proc + " cannot be read)";
  // Where other users' processes are hidden (hidepid), the first process
  // is too: then a login line's getty could not be seen.
  if (!controlling_terminal(paths_.proc + "/1/stat")) return unknown;
  std::unique_ptr<DIR, DirCloser> proc(::opendir(paths_.proc.c_str()));
  if (!proc) return unknown;
  while (const dirent* e = ::readdir(proc.get())) {
    if (!all_digits(e->d_name)) continue;
    // A process that has gone meanwhile has no terminal any more.
    const std::optional<dev_t> tty = controlling_terminal(paths_.proc + "/" + e->d_name + "/stat");
    if (tty && *tty == rdev) return "it is a session's controlling terminal";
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

}  // namespace hosted
