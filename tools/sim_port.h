// Where ecfsim serves its printer: the master side of a new pseudo-terminal
// (the reader opens the slave), or a serial device opened exclusively, by
// the reader's own rules (open_terminal: a terminal of nobody's).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/machine/line.h"

namespace ecfsim {

class Port {
 public:
  // A new pseudo-terminal, both sides raw. The slave stays open here too, so
  // that the pair does not hang up while no reader has it open.
  static std::unique_ptr<Port> pseudo_terminal(std::string& error);
  // A serial device at `baud` 8N1, raw; its settings are put back on close.
  static std::unique_ptr<Port> device(const std::string& path, unsigned baud, std::string& error);

  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // What the reader opens.
  const std::string& name() const { return name_; }
  // The descriptor to read from and write to; non-blocking.
  int fd() const { return fd_; }
  bool modem_lines() const { return modem_lines_; }
  bool pseudo_terminal() const { return slave_ >= 0; }

  // The reader's DTR and RTS, as this end sees them on DSR and CTS (a
  // null-modem cable); both on where there are no modem lines.
  struct ReaderPins {
    bool dtr = true, rts = true;
  };
  ReaderPins reader_pins();
  // Drives what the reader sees: this end's RTS gives its CTS, DTR its DSR and
  // DCD (the null-modem cable joins those two).
  void drive(const pc::ModemInputs& towards_reader);

  // Bytes written here that the reader has not taken yet, as far as the
  // kernel tells; nullopt when it cannot.
  std::optional<int> untaken() const;

 private:
  Port() = default;

  std::string name_;
  int fd_ = -1;
  int slave_ = -1;        // pseudo-terminal: our own hold on the slave
  bool modem_lines_ = false;
  bool restore_ = false;  // device: put `found_` back on close
  struct Saved;
  std::unique_ptr<Saved> found_;
  std::optional<bool> driven_dtr_, driven_rts_;
};

}  // namespace ecfsim
