// How fast the emulated PC runs a whole reading: the program on the
// emulated machine reads 1 MiB from the printer model at 9600 baud (about
// 18 minutes of line time). Prints the wall time, the virtual time and
// their ratio; the goal is a ratio over 500 (under 2 s of wall time).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/wire/device_line.h"
#include "platform/emulated/harness.h"
#include "printer/fiscal_printer.h"

int main(int argc, char** argv) {
  const std::uint64_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1u << 20;
  emulated::Scenario s;
  s.setup = [size](pc::Machine& m) {
    auto p = std::make_unique<printer::FiscalPrinter>();
    p->set_reading_size(size);
    auto line = std::make_unique<wire::DeviceLine>(std::move(p));
    line->record(false);
    m.attach(0, std::move(line));
  };
  // Past the detection, "1", a counter range, the status report dismissed,
  // then ESC at the menu once the editor came back.
  s.keys.keys("1C00019999").key('x').key(27);
  s.time_limit = pc::Micros{4} * 3600 * 1'000'000;

  const auto start = std::chrono::steady_clock::now();
  emulated::Result r = emulated::run(s);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  auto file = r.files.find("leitmemf.txt");
  const std::size_t got = file == r.files.end() ? 0 : file->second.size();
  if (!r.exited || got != size + 1) {
    std::fprintf(stderr, "the reading did not complete: exited=%d file=%zu bytes %s\n", r.exited, got,
                 r.stall_report.c_str());
    return 1;
  }
  const double virt = static_cast<double>(r.time) / 1e6;
  std::printf("reading of %llu bytes at 9600 baud on the emulated PC\n", static_cast<unsigned long long>(size));
  std::printf("virtual time %.1f s, wall time %.2f s\n", virt, wall);
  std::printf("speed: %.0f times real time (goal: over 500, wall time under 2 s for 1 MiB)\n", virt / wall);
  return 0;
}
