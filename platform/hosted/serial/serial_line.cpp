#include "serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/host/host_line.h"
#include "platform/hosted/rescue/rescue.h"

namespace hosted {

namespace {

// One open file descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Speed {
  unsigned baud;
  speed_t code;
};

constexpr std::array kSpeeds = {
    Speed{50, B50},         Speed{75, B75},           Speed{110, B110},         Speed{134, B134},
    Speed{150, B150},       Speed{200, B200},         Speed{300, B300},         Speed{600, B600},
    Speed{1200, B1200},     Speed{1800, B1800},       Speed{2400, B2400},       Speed{4800, B4800},
    Speed{9600, B9600},     Speed{19200, B19200},     Speed{38400, B38400},     Speed{57600, B57600},
    Speed{115200, B115200}, Speed{230400, B230400},   Speed{460800, B460800},   Speed{500000, B500000},
    Speed{576000, B576000}, Speed{921600, B921600},   Speed{1000000, B1000000}, Speed{1152000, B1152000},
    Speed{1500000, B1500000}, Speed{2000000, B2000000}, Speed{2500000, B2500000}, Speed{3000000, B3000000},
    Speed{3500000, B3500000}, Speed{4000000, B4000000},
};

speed_t nearest_speed(unsigned baud) {
  const Speed* best = &kSpeeds.front();
  for (const Speed& s : kSpeeds) {
    auto distance = [baud](unsigned b) { return b > baud ? b - baud : baud - b; };
    if (distance(s.baud) < distance(best->baud)) best = &s;
  }
  return best->code;
}

// The raw mode the line runs in: every byte passes unchanged, nothing is
// echoed or interpreted, no flow control of the kernel's own (the UART and
// the program do flow control with DTR). CLOCAL so that opening and reading
// do not depend on DCD; VMIN 1 so that a read of 0 means a hang-up.
termios raw_from(const termios& found, const pc::LineSettings& settings) {
  termios t = found;
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  to_termios(settings, t);
  return t;
}

// Whether the device holds what was asked. A pseudo-terminal forces 8 data
// bits without parity, whatever it is told, and that is no failure.
bool holds(const termios& wanted, const termios& got, bool pseudo_terminal) {
  tcflag_t cflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CLOCAL | CREAD | CRTSCTS;
  if (pseudo_terminal) cflags &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  const tcflag_t iflags = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
  const tcflag_t lflags = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  return ::cfgetospeed(&got) == ::cfgetospeed(&wanted) && ::cfgetispeed(&got) == ::cfgetispeed(&wanted) &&
         (got.c_cflag & cflags) == (wanted.c_cflag & cflags) &&
         (got.c_iflag & iflags) == (wanted.c_iflag & iflags) &&
         (got.c_oflag & OPOST) == (wanted.c_oflag & OPOST) &&
         (got.c_lflag & lflags) == (wanted.c_lflag & lflags) && got.c_cc[VMIN] == wanted.c_cc[VMIN] &&
         got.c_cc[VTIME] == wanted.c_cc[VTIME];
}

// Applies `wanted` and reads it back. Gives an empty string, or what failed.
std::string apply(DeviceControl& control, int fd, const termios& wanted, bool pseudo_terminal) {
  if (control.set_attributes(fd, wanted) < 0) return std::string("cannot set the line: ") + std::strerror(errno);
  termios got{};
  if (control.get_attributes(fd, got) < 0) return std::string("cannot read the line back: ") + std::strerror(errno);
  if (!holds(wanted, got, pseudo_terminal)) return "the device does not take these line settings";
  return {};
}

bool vanished(int err) { return err == EIO || err == ENXIO || err == ENODEV || err == EBADF; }
bool no_modem_lines(int err) { return err == ENOTTY || err == EINVAL; }

// An opened device, before it becomes a line.
struct Opened {
  Descriptor fd;
  termios found{};        // the settings to give back on close
  bool modem_lines = true;  // false on a pseudo-terminal
};

std::optional<Opened> open_device(const std::string& path, const pc::LineSettings& settings,
                                  const DeviceOwners& owners, DeviceControl& control, std::string& error) {
  Opened d;
  d.fd = Descriptor(open_terminal(path, owners, error));
  if (!d.fd) return std::nullopt;
  if (control.get_attributes(d.fd.get(), d.found) < 0) {
    error = path + ": cannot read the line settings: " + std::strerror(errno);
    return std::nullopt;
  }
  int bits = 0;
  if (control.modem(d.fd.get(), TIOCMGET, bits) < 0) {
    if (!no_modem_lines(errno)) {
      error = path + ": cannot read the modem lines: " + std::strerror(errno);
      return std::nullopt;
    }
    d.modem_lines = false;
  }
  std::string problem = apply(control, d.fd.get(), raw_from(d.found, settings), !d.modem_lines);
  if (!problem.empty()) {
    control.set_attributes(d.fd.get(), d.found);
    error = path + ": " + problem;
    return std::nullopt;
  }
  return d;
}

// The Linux half of a host line: a termios device through its descriptor.
class SerialPort final : public host::Port {
 public:
  SerialPort(std::string path, Opened device, DeviceOwners owners, DeviceControl& control)
      : path_(std::move(path)), device_(std::move(device)), owners_(std::move(owners)), control_(control) {
    if (device_.fd) keep_settings(fd(), device_.found);
  }
  ~SerialPort() override = default;

  int fd() const { return device_.fd.get(); }

  bool open(const pc::LineSettings& settings, std::string& error) override {
    std::optional<Opened> back = open_device(path_, settings, owners_, control_, error);
    if (!back) return false;
    device_ = std::move(*back);
    keep_settings(fd(), device_.found);
    return true;
  }
  bool modem_lines() const override { return device_.modem_lines; }

  host::Read read(std::uint8_t* into, int room) override {
    const ssize_t n = ::read(fd(), into, static_cast<std::size_t>(room));
    if (n > 0) return {.n = static_cast<int>(n)};
    // VMIN is 1: a read of 0 is a hang-up.
    return {.gone = n == 0 || vanished(errno)};
  }
  host::Outcome write(std::uint8_t byte) override {
    const ssize_t n = ::write(fd(), &byte, 1);
    if (n == 1) return host::Outcome::kDone;
    return n < 0 && vanished(errno) ? host::Outcome::kGone : host::Outcome::kNotNow;
  }

  host::Outcome drive(host::Pin pin, bool on) override {
    int line = pin == host::Pin::kDtr ? TIOCM_DTR : TIOCM_RTS;
    if (control_.modem(fd(), on ? TIOCMBIS : TIOCMBIC, line) == 0) return host::Outcome::kDone;
    if (no_modem_lines(errno)) {
      device_.modem_lines = false;
      return host::Outcome::kNotSupported;
    }
    return failure();
  }
  host::Outcome modem_inputs(pc::ModemInputs& into) override {
    int bits = 0;
    if (control_.modem(fd(), TIOCMGET, bits) < 0) return no_modem_lines(errno) ? host::Outcome::kNotSupported : failure();
    into = {.cts = (bits & TIOCM_CTS) != 0, .dsr = (bits & TIOCM_DSR) != 0,
            .ri = (bits & TIOCM_RNG) != 0, .dcd = (bits & TIOCM_CAR) != 0};
    return host::Outcome::kDone;
  }
  host::Outcome apply(const pc::LineSettings& settings) override {
    termios current{};
    if (control_.get_attributes(fd(), current) < 0) return failure();
    termios wanted = current;
    to_termios(settings, wanted);
    if (hosted::apply(control_, fd(), wanted, !device_.modem_lines).empty()) return host::Outcome::kDone;
    if (control_.set_attributes(fd(), current) < 0) return failure();
    return host::Outcome::kFailed;
  }

  void close() override {
    control_.set_attributes(fd(), device_.found);
    forget_settings(fd());
    ::flock(fd(), LOCK_UN);
    device_.fd.reset();
  }
  // The descriptor goes, lock and all: a replugged adapter comes back under
  // the same name only once nothing holds the old one.
  void drop() override {
    forget_settings(fd());
    device_.fd.reset();
  }

 private:
  static host::Outcome failure() { return vanished(errno) ? host::Outcome::kGone : host::Outcome::kFailed; }

  std::string path_;
  Opened device_;
  DeviceOwners owners_;
  DeviceControl& control_;
};

// A host line on a termios device, polled by the hosted edge: the machine
// sees the host line, the edge the descriptor.
class SerialLine final : public PolledLine {
 public:
  SerialLine(std::unique_ptr<SerialPort> port, const pc::LineSettings& settings, host::LineChoices choices,
             host::Opening opening)
      : port_(*port), line_(std::move(port), settings, choices, opening) {}

  void configure(const pc::LineSettings& settings, pc::Micros now) override { line_.configure(settings, now); }
  void set_outputs(bool dtr, bool rts, pc::Micros now) override { line_.set_outputs(dtr, rts, now); }
  void set_out2(bool on, pc::Micros now) override { line_.set_out2(on, now); }
  bool transmit(std::uint8_t byte, pc::Micros now) override { return line_.transmit(byte, now); }
  pc::ModemInputs inputs(pc::Micros now) override { return line_.inputs(now); }
  int receive(std::uint8_t* into, int room, pc::Micros now) override { return line_.receive(into, room, now); }
  int take_losses() override { return line_.take_losses(); }
  pc::Micros next_event(pc::Micros now) override { return line_.next_event(now); }
  pc::Micros wake_event(pc::Micros now) override { return line_.wake_event(now); }
  bool scheduled() const override { return line_.scheduled(); }

  PollRequest poll_request() override { return request(line_.wait_request()); }
  PollRequest poll_request_behind() override { return request(line_.wait_request(true)); }
  void polled(short revents) override {
    line_.wait_saw((revents & (POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL)) != 0);
  }
  void not_polled() override { line_.wait_left_out(); }
  void wait_ended(pc::Micros at) override { line_.wait_ended(at); }

 private:
  PollRequest request(const host::HostLine::WaitRequest& wanted) const {
    short events = 0;
    if (wanted.bytes) events |= POLLIN;
    if (wanted.room) events |= POLLOUT;
    // With nothing asked, the descriptor stays out: a hung-up device would
    // wake every poll with POLLHUP and nothing would read it.
    if (events == 0) return {.until = wanted.look_at};
    return {port_.fd(), events, wanted.quiet, wanted.look_at};
  }

  SerialPort& port_;  // owned by line_
  host::HostLine line_;
};

}  // namespace

void to_termios(const pc::LineSettings& settings, termios& t) {
  speed_t speed = nearest_speed(settings.baud);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (settings.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  switch (settings.parity) {
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;  // stick parity, always 1
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;           // stick parity, always 0
    default: break;
  }
  if (settings.stop_bits >= 2) t.c_cflag |= CSTOPB;
}

int DeviceControl::get_attributes(int fd, termios& t) { return ::tcgetattr(fd, &t); }

int DeviceControl::set_attributes(int fd, const termios& t) {
  int r;
  do r = ::tcsetattr(fd, TCSANOW, &t);
  while (r < 0 && errno == EINTR);
  return r;
}

int DeviceControl::modem(int fd, unsigned long request, int& bits) { return ::ioctl(fd, request, &bits); }

DeviceControl& DeviceControl::system() {
  static DeviceControl the_system;
  return the_system;
}

namespace {

// A pseudo-terminal never comes back: the kernel gives its number to the
// next one made, which may be anyone's. Only a name that stays the device's
// own is looked at again.
host::LineChoices choices_for(const std::string& path, const DeviceOwners& owners) {
  return {.reopen = owners.keeps_identity(path) ? host::LineChoices::Reopen::kUnderItsName
                                                : host::LineChoices::Reopen::kNever,
          .pacing = host::LineChoices::Pacing::kScheduled};
}

}  // namespace

std::unique_ptr<PolledLine> open_serial_line(const std::string& path, std::string& error,
                                           const DeviceOwners& owners, DeviceControl& control) {
  pc::LineSettings settings{};  // what the UART starts with until the program sets it
  std::optional<Opened> device = open_device(path, settings, owners, control, error);
  if (!device) return nullptr;
  error.clear();
  return std::make_unique<SerialLine>(std::make_unique<SerialPort>(path, std::move(*device), owners, control),
                                      settings, choices_for(path, owners), host::Opening::kAtOnce);
}

std::unique_ptr<PolledLine> serial_line_when_turned_on(const std::string& path, const DeviceOwners& owners,
                                                       DeviceControl& control) {
  return std::make_unique<SerialLine>(std::make_unique<SerialPort>(path, Opened{}, owners, control),
                                      pc::LineSettings{}, choices_for(path, owners), host::Opening::kWhenTurnedOn);
}

}  // namespace hosted
