// The serving loop of ecfsim: takes the reader's bytes to the printer model
// and sends what the model answers, paced at the line's speed or as fast as
// the reader takes it, sleeping in between.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "printer/fiscal_printer.h"
#include "sim_port.h"

namespace ecfsim {

struct Pacing {
  bool fast = false;
  pc::Micros char_time = 1042;  // 9600 baud 8N1
};

class Server {
 public:
  // `record` (may be null) gets every byte once it has been sent.
  Server(Port& port, printer::FiscalPrinter& printer, Pacing pacing, std::FILE* record);

  // Serves until `stop` is set (by a signal: the loop sleeps with `wake`, the
  // signals that set it, unblocked) or, with `once`, until one reading has
  // been answered and the reader has taken all of it. Gives the exit code.
  int run(const volatile std::sig_atomic_t& stop, const sigset_t& wake, bool once);

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  pc::Micros now() const;
  bool take_input(pc::Micros now);  // false: the device is gone
  void produce(pc::Micros now);
  bool send();                      // false: the device is gone
  bool reading_done();

  Port& port_;
  printer::FiscalPrinter& printer_;
  Pacing pacing_;
  std::FILE* record_;
  std::uint64_t start_ = 0;

  std::vector<std::uint8_t> out_;  // answered, not yet taken by the kernel
  std::size_t out_sent_ = 0;
  pc::Micros model_time_ = 0;      // the last moment told to the model
  pc::Micros wire_free_ = 0;       // when the next byte may start on the wire
  bool reader_gone_ = false;       // pty: no reader has the slave open
  pc::Micros reader_gone_at_ = 0;
  std::size_t frames_seen_ = 0;
  bool reading_asked_ = false;
  int quiet_checks_ = 0;
};

}  // namespace ecfsim
