#include "serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/hosted/rescue/rescue.h"
#include "platform/hosted/serial/read_schedule.h"

namespace hosted {

namespace {

using pc::Micros;

// How much the line reads from the device in one go. What it has read and
// not yet handed to the UART counts as still on the device's side: while
// DTR is down the line hands over nothing of it and reads nothing more, so
// the program's flow control holds whatever the size. The receive handler
// drops DTR at the end of a run that took its ring's fill above 39950 of
// 40000, with at least 34 slots free; after that only what the UART's FIFO
// already holds (16 at most) reaches the ring. Whatever the far end sends
// before it reacts to DTR waits in the kernel's buffer until DTR is up again.
// A large read keeps the system calls few when the far end sends fast.
constexpr int kReadChunk = 4096;
// A vanished device is looked for again this often, never more.
constexpr Micros kRetryInterval = 500'000;
// The modem inputs are read from the device at most this often; the program
// polls the modem status register far more often than the lines can change.
constexpr Micros kModemPollInterval = 1'000;
// While the program runs without waiting, or waits only briefly, the device
// is looked at again this long after the last look: two character times
// (about 2 ms at 9600 baud), never less than kMinLookInterval. A longer
// wait has poll(2) wake it as soon as bytes come. In between, bytes wait in
// the kernel and reach the FIFO a few characters late at most, as on a
// longer wire; the UART shows a lone byte only after its FIFO time-out of
// four characters anyway, and looks well inside that time-out keep a steady
// stream filling the FIFO to its trigger level as the wire would. Waking for
// each byte of a slow stream instead would cost a wake-up a byte on top of
// the program's own (its delay(1) loop), and reading after every one of
// those a system call each.
constexpr Micros kLookChars = 2;
constexpr Micros kMinLookInterval = 1'000;
// A read that found more than a FIFO's worth waiting means the far end
// sends faster than looks on a timer follow (a pseudo-terminal fed without
// pacing): then even brief waits have poll(2) wake them when bytes come, or
// the program would sit out each wait with the stream held up behind it
// (ReadSchedule::Pace).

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

class SerialLine final : public PolledLine {
 public:
  SerialLine(std::string path, Opened device, pc::LineSettings settings, DeviceOwners owners, DeviceControl& control)
      : path_(std::move(path)),
        device_(std::move(device)),
        settings_(settings),
        owners_(std::move(owners)),
        control_(control) {
    keep_settings(fd(), device_.found);
    drive_outputs(true);
  }

  ~SerialLine() override { release(); }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  void configure(const pc::LineSettings& settings, Micros now) override {
    settings_ = settings;
    if (dead()) return;
    termios current{};
    if (control_.get_attributes(fd(), current) < 0) {
      if (vanished(errno)) go_dead(now);
      return;
    }
    // Settings the device does not take (a USB adapter without 5 data bits,
    // say) leave the line as it was: the UART has no way to say so, and the
    // far end shows it as garbled bytes, as it would on a PC.
    termios wanted = current;
    to_termios(settings, wanted);
    if (apply(control_, fd(), wanted, !device_.modem_lines).empty()) return;
    if (control_.set_attributes(fd(), current) < 0 && vanished(errno)) go_dead(now);
  }

  void set_outputs(bool dtr, bool rts, Micros now) override {
    bool changed = dtr != dtr_ || rts != rts_;
    dtr_ = dtr;
    rts_ = rts;
    if (changed && !dead() && !drive_outputs(false)) go_dead(now);
  }

  bool transmit(std::uint8_t byte, Micros now) override {
    look_again(now);
    // The UART offers a refused byte again until the line takes it: until
    // then the line watches for room on the device.
    refused_ = !send(byte, now);
    return !refused_;
  }

  pc::ModemInputs inputs(Micros now) override {
    look_again(now);
    if (dead()) return {};
    if (!device_.modem_lines) return {.cts = true, .dsr = true, .ri = false, .dcd = true};
    if (!modem_read_ || now - modem_read_at_ >= kModemPollInterval) {
      int bits = 0;
      if (control_.modem(fd(), TIOCMGET, bits) < 0) {
        if (vanished(errno)) go_dead(now);
        return dead() ? pc::ModemInputs{} : modem_;
      }
      modem_ = {.cts = (bits & TIOCM_CTS) != 0, .dsr = (bits & TIOCM_DSR) != 0,
                .ri = (bits & TIOCM_RNG) != 0, .dcd = (bits & TIOCM_CAR) != 0};
      modem_read_ = true;
      modem_read_at_ = now;
    }
    return modem_;
  }

  int receive(std::uint8_t* into, int room, Micros now) override {
    look_again(now);
    if (count_ == 0 && room > 0 && may_read()) {
      schedule_.on(ReadSchedule::Event::kReceive, now);
      if (schedule_.worth_reading(now, look_interval())) refill(now);
    }
    if (!dtr_) {
      schedule_.on(ReadSchedule::Event::kHeldOff);
      return 0;  // held off: what was read waits here
    }
    int n = std::min(room, count_);
    if (n > 0) {
      std::memcpy(into, buffer_.data() + head_, static_cast<std::size_t>(n));
      head_ += n;
      count_ -= n;
      if (count_ == 0) head_ = 0;
    }
    // The UART fills its FIFO only from here, and asks whenever it has room:
    // filling all the room it gave means the FIFO is full until the program
    // reads it, and then the UART asks again.
    schedule_.on(n >= room ? ReadSchedule::Event::kFilledFifo : ReadSchedule::Event::kHandedSome);
    return n;
  }

  Micros next_event(Micros now) override {
    if (count_ > 0) return dtr_ ? now : pc::kNever;
    if (dead()) return std::max(retry_at_, now);
    if (!may_read()) return pc::kNever;
    return std::max(schedule_.next_look(look_interval()), now);
  }
  // While the machine waits, poll(2) on the descriptor wakes it when bytes
  // come, or the wait is brief and the line is looked at when it ends: the
  // looks on a timer are for when the program runs without waiting, and
  // would only wake an idle program hundreds of times a second.
  Micros wake_event(Micros now) override {
    if (watches_for_bytes()) return pc::kNever;
    return next_event(now);
  }
  // The machine looks at the line only at the moments next_event gives, and
  // at every access to the UART's registers.
  bool scheduled() const override { return true; }

  PollRequest poll_request() override {
    // Bytes that a wait found and nothing has read yet (a child program
    // runs, and the machine looks at the line only when its look is due, as
    // wake_event says) are no reason to wake again; nor are bytes the FIFO
    // cannot take: poll would report them at once, for ever, and nothing
    // would read them.
    const bool watch = watches_for_bytes();
    schedule_.on(watch ? ReadSchedule::Event::kWaitWatches : ReadSchedule::Event::kWaitIgnores);
    if (dead()) return {};
    short events = 0;
    if (watch) events |= POLLIN;
    if (refused_) events |= POLLOUT;
    // With nothing asked, the descriptor stays out: a hung-up device would
    // wake every poll with POLLHUP and nothing would read it.
    if (events == 0) return {};
    // A wait shorter than the look interval can do without the descriptor
    // (see kLookChars). A byte the UART holds for sending is watched for in
    // every wait.
    const Micros quiet = (refused_ || schedule_.streaming()) ? 0 : look_interval();
    return {fd(), events, quiet};
  }
  void polled(short revents) override {
    const bool ready = (revents & (POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL)) != 0;
    schedule_.on(ready ? ReadSchedule::Event::kSawBytes : ReadSchedule::Event::kSawNothing);
  }
  void not_polled() override { schedule_.on(ReadSchedule::Event::kLeftOut); }

 private:
  int fd() const { return device_.fd.get(); }
  bool dead() const { return !device_.fd; }
  // DTR down: nothing more is read. On a pseudo-terminal, which has no DTR,
  // that is what holds the far end off (the kernel's buffer fills and pushes
  // back on the writer); on a serial device the DTR pin holds the far end,
  // and what it still sends waits in the kernel, so no byte can find the
  // ring full.
  bool may_read() const { return !dead() && dtr_; }

  Micros look_interval() const { return std::max(kMinLookInterval, kLookChars * settings_.char_time()); }

  // Whether bytes arriving on the device would be news: the line's buffer
  // is empty, it may read, and the schedule wants them (see ReadSchedule).
  bool watches_for_bytes() const { return count_ == 0 && may_read() && schedule_.wants_bytes(); }

  // Writes one byte; false when the device does not take it now.
  bool send(std::uint8_t byte, Micros now) {
    if (dead()) return false;
    ssize_t n = ::write(fd(), &byte, 1);
    if (n == 1) return true;
    if (n < 0 && vanished(errno)) go_dead(now);
    return false;
  }

  void refill(Micros now) {
    ssize_t n = ::read(fd(), buffer_.data(), buffer_.size());
    schedule_.on(ReadSchedule::Event::kRead, now, static_cast<long>(n));
    if (n > 0) {
      head_ = 0;
      count_ = static_cast<int>(n);
    } else if (n == 0 || vanished(errno)) {
      go_dead(now);  // VMIN is 1: a read of 0 is a hang-up
    }
  }

  // Puts the UART's DTR and RTS on the device, one line at a time. Gives
  // false when the device has gone.
  bool drive_outputs(bool all) {
    if (!device_.modem_lines) return true;
    auto drive = [this](int line, bool on) {
      if (control_.modem(fd(), on ? TIOCMBIS : TIOCMBIC, line) == 0) return true;
      if (no_modem_lines(errno)) {
        device_.modem_lines = false;
        return true;
      }
      return !vanished(errno);
    };
    if (all || dtr_ != driven_dtr_) {
      if (!drive(TIOCM_DTR, dtr_)) return false;
      driven_dtr_ = dtr_;
    }
    if (all || rts_ != driven_rts_) {
      if (!drive(TIOCM_RTS, rts_)) return false;
      driven_rts_ = rts_;
    }
    return true;
  }

  void go_dead(Micros now) {
    // The descriptor goes, lock and all: a replugged adapter comes back under
    // the same name only once nothing holds the old one.
    forget_settings(fd());
    device_.fd.reset();
    modem_read_ = false;
    // Only a name that stays the device's own is looked at again. A
    // pseudo-terminal never comes back: the kernel gives its number to the
    // next one made, which may be anyone's.
    retry_at_ = owners_.keeps_identity(path_) ? now + kRetryInterval : pc::kNever;
  }

  // A dead line looks for its device again once the retry time has come.
  void look_again(Micros now) {
    if (!dead() || now < retry_at_) return;
    std::string ignored;
    std::optional<Opened> back = open_device(path_, settings_, owners_, control_, ignored);
    if (!back) {
      retry_at_ = now + kRetryInterval;
      return;
    }
    device_ = std::move(*back);
    keep_settings(fd(), device_.found);
    if (!drive_outputs(true)) go_dead(now);
  }

  void release() {
    if (dead()) return;
    control_.set_attributes(fd(), device_.found);
    forget_settings(fd());
    ::flock(fd(), LOCK_UN);
    device_.fd.reset();
  }

  std::string path_;
  Opened device_;
  pc::LineSettings settings_;
  bool dtr_ = false, rts_ = false;  // the UART's pins; off until the program sets them
  bool driven_dtr_ = false, driven_rts_ = false;
  std::array<std::uint8_t, kReadChunk> buffer_{};
  int head_ = 0, count_ = 0;  // read from the device, not yet handed to the UART
  ReadSchedule schedule_{kReadChunk};
  bool refused_ = false;  // the last byte offered; the UART holds it until taken
  pc::ModemInputs modem_{};
  bool modem_read_ = false;
  Micros modem_read_at_ = 0;
  Micros retry_at_ = 0;
  DeviceOwners owners_;
  DeviceControl& control_;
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

std::unique_ptr<PolledLine> open_serial_line(const std::string& path, std::string& error,
                                           const DeviceOwners& owners, DeviceControl& control) {
  pc::LineSettings settings{};  // what the UART starts with until the program sets it
  std::optional<Opened> device = open_device(path, settings, owners, control, error);
  if (!device) return nullptr;
  error.clear();
  return std::make_unique<SerialLine>(path, std::move(*device), settings, owners, control);
}

}  // namespace hosted
