// The hosted PC's start on Linux: the process's own main. The start itself is the
// host core's (platform/host/start.h); what is Linux's is here: its help
// (help.h), the port list, the terminal it needs, how a device is opened
// and which are free, and the locale.
//
// pc.h is not included here: it renames main for the program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/files/capture_file.h"
#include "platform/host/cli/options.h"
#include "platform/host/cli/prefix.h"
#include "platform/host/start.h"
#include "platform/host/unattended.h"
#include "platform/linux/edge.h"
#include "platform/linux/help.h"
#include "platform/linux/port_list.h"
#include "platform/linux/ports.h"
#include "platform/linux/last_words.h"
#include "platform/linux/serial/device_owner.h"
#include "platform/linux/serial/serial_port.h"

int dos_main();

namespace {

// Standard input, output or error closed by the caller (2>&-, a daemon's
// start) is opened on /dev/null before anything else is opened: a device,
// the capture file or a pipe of ours would otherwise take its number, and
// whatever is written to standard error would go onto the printer's line
// or into the reading. False when one cannot be opened: nothing may be
// opened then.
bool standard_descriptors_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is `fd`: those below it are open.
    const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

// Curses draws Unicode through the locale's character set. A plain C locale
// (no LANG at all) would turn every block and accent into '?': take UTF-8,
// which every terminal of today speaks.
void choose_locale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) {
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
      std::setlocale(LC_CTYPE, "C.UTF-8");
    }
  }
}

struct Linux {
  using Edge = linux_host::LinuxEdge;

  linux_host::DeviceOwners owners;
  files::CaptureFile capture;  // the reading's file, with nobody at the keyboard
  linux_host::SerialOpener opener = [this](const std::string& path, std::string& why) {
    return linux_host::open_serial_line(path, why, owners);
  };
  linux_host::SerialLater later = [this](const std::string& path) {
    return linux_host::serial_line_when_turned_on(path, owners);
  };

  std::string usage() { return linux_host::usage(); }
  void answered(int) {}
  int list_ports() {
    std::fputs(linux_host::list_ports(owners).c_str(), stdout);
    return 0;
  }
  std::optional<std::string> cannot_start() {
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return std::nullopt;
    return host::prefixed("needs a terminal: standard input and output must be a terminal");
  }
  host::DeviceSource devices(const host::Options&) { return linux_host::device_source(opener, later, owners); }
  void before_start() { choose_locale(); }
  void say(const std::string& line) { linux_host::say_last(line); }

  void unattended() {}
  host::Unattended::Host unattended_host() {
    return {.create_file = [this](const char* name) { return capture.create(name); },
            .write_error = linux_host::write_error,
            .error_is_terminal = isatty(STDERR_FILENO) != 0,
            .refusal = files::refusal,
            .check_file = [this](const char* name, std::string& kept, int& error) {
              return capture.check(name, kept, error);
            }};
  }
  std::string com1_default(const host::Options&) { return "/dev/ttyS0"; }
};

static_assert(host::Os<Linux>);

}  // namespace

int main(int argc, char** argv) {
  if (!standard_descriptors_open()) {
    // Said where standard error is open; a closed one takes nothing.
    linux_host::write_error(host::prefixed("a closed standard input, output or error cannot be opened on /dev/null\n"));
    return 1;
  }
  Linux os;
  return host::start(std::vector<std::string>(argv + 1, argv + argc), os, dos_main);
}
