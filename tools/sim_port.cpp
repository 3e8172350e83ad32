#include "sim_port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/serial/device_owner.h"
#include "platform/linux/serial/serial_port.h"

namespace ecfsim {

struct Port::Saved {
  termios t{};
};

namespace {

void make_raw(int fd, unsigned baud) {
  termios t{};
  if (::tcgetattr(fd, &t) < 0) return;
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  linux_host::to_termios({baud, 8, 'N', 1}, t);
  ::tcsetattr(fd, TCSANOW, &t);
}

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<Port> Port::pseudo_terminal(std::string& error) {
  std::unique_ptr<Port> p(new Port);
  p->fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (p->fd_ < 0) {
    error = failure("cannot make a pseudo-terminal");
    return nullptr;
  }
  char name[128];
  if (::grantpt(p->fd_) < 0 || ::unlockpt(p->fd_) < 0 || ::ptsname_r(p->fd_, name, sizeof name) != 0) {
    error = failure("cannot set the pseudo-terminal up");
    return nullptr;
  }
  p->name_ = name;
  p->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (p->slave_ < 0) {
    error = failure(std::string("cannot open ") + name);
    return nullptr;
  }
  // Raw on both sides: the slave must not echo what the reader sends back
  // to the printer before the reader has set it up, nor change a byte.
  make_raw(p->fd_, 9600);
  make_raw(p->slave_, 9600);
  return p;
}

std::unique_ptr<Port> Port::device(const std::string& path, unsigned baud, std::string& error) {
  std::unique_ptr<Port> p(new Port);
  p->name_ = path;
  // The rules of the reader's own lines: a terminal of nobody's, ours alone.
  p->fd_ = linux_host::open_terminal(path, linux_host::DeviceOwners{}, error);
  if (p->fd_ < 0) return nullptr;
  p->found_ = std::make_unique<Saved>();
  if (::tcgetattr(p->fd_, &p->found_->t) < 0) {
    error = failure(path);
    return nullptr;
  }
  p->restore_ = true;
  int bits = 0;
  p->modem_lines_ = ::ioctl(p->fd_, TIOCMGET, &bits) == 0;
  make_raw(p->fd_, baud);
  return p;
}

Port::~Port() {
  if (fd_ >= 0) {
    if (restore_) ::tcsetattr(fd_, TCSANOW, &found_->t);
    ::close(fd_);
  }
  if (slave_ >= 0) ::close(slave_);
}

Port::ReaderPins Port::reader_pins() {
  if (!modem_lines_) return {};
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) < 0) return {};
  return {.dtr = (bits & TIOCM_DSR) != 0, .rts = (bits & TIOCM_CTS) != 0};
}

void Port::drive(const pc::ModemInputs& towards_reader) {
  if (!modem_lines_) return;
  auto set = [this](std::optional<bool>& driven, int line, bool on) {
    if (driven == on) return;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0) driven = on;
  };
  set(driven_dtr_, TIOCM_DTR, towards_reader.dsr && towards_reader.dcd);
  set(driven_rts_, TIOCM_RTS, towards_reader.cts);
}

std::optional<int> Port::untaken() const {
  int n = 0;
  // On a pseudo-terminal what the reader has not read waits in the slave's
  // input; on a device, in our own output queue.
  if (slave_ >= 0 ? ::ioctl(slave_, FIONREAD, &n) < 0 : ::ioctl(fd_, TIOCOUTQ, &n) < 0) return std::nullopt;
  return n;
}

}  // namespace ecfsim
