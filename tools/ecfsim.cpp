// ecfsim: a fiscal printer for anyone who has none. It serves the printer
// model on a new pseudo-terminal (or a serial device) for leitmemf or any
// other serial program to talk to.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/files/capture_file.h"
#include "platform/host/cli/command_line.h"
#include "printer/fiscal_printer.h"
#include "sim_options.h"
#include "sim_port.h"
#include "sim_server.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void on_stop(int) { stop_requested = 1; }

// SIGINT, SIGTERM and SIGHUP end the serving. They stay blocked except while
// the loop sleeps, so none is lost between a check and the sleep.
sigset_t catch_stop_signals() {
  struct sigaction sa{};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(s, &sa, nullptr);
    sigaddset(&stops, s);
  }
  signal(SIGPIPE, SIG_IGN);
  sigset_t sleeping;
  sigprocmask(SIG_BLOCK, &stops, &sleeping);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&sleeping, s);
  return sleeping;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::optional<ecfsim::Options> options =
      ecfsim::parse_options(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "ecfsim: %s\nTry 'ecfsim --help'.\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(ecfsim::usage().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("ecfsim %s\n", host::program_version().c_str());
    return 0;
  }

  const sigset_t sleeping = catch_stop_signals();

  // The record is made as leitmemf makes its capture: a new file of this
  // user's, renamed over the name; nothing a link, a FIFO or a device there
  // leads to is opened.
  files::CaptureFile record_file;
  std::unique_ptr<std::FILE, FileCloser> record;
  if (options->record) {
    record.reset(record_file.create(options->record->c_str()));
    if (!record) {
      std::perror(("ecfsim: " + *options->record).c_str());
      return 1;
    }
  }

  std::unique_ptr<ecfsim::Port> port = options->device
                                           ? ecfsim::Port::device(*options->device, options->baud, error)
                                           : ecfsim::Port::pseudo_terminal(error);
  if (!port) {
    std::fprintf(stderr, "ecfsim: %s\n", error.c_str());
    return 1;
  }

  printer::FiscalPrinter model(printer::FiscalMemory::sample(options->days), options->faults);
  model.set_reading_size(options->size);

  ecfsim::Pacing pacing;
  pacing.fast = options->fast;
  pacing.char_time = pc::LineSettings{options->baud, 8, 'N', 1}.char_time();

  std::printf("ecfsim: printer on %s\n", port->name().c_str());
  std::fflush(stdout);

  ecfsim::Server server(*port, model, pacing, record.get());
  return server.run(stop_requested, sleeping, options->once);
}
