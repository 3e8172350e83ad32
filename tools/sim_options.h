// The command line of ecfsim, the printer simulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "printer/fiscal_printer.h"

namespace ecfsim {

struct Options {
  printer::Faults faults;
  int days = 400;                        // reductions in the fiscal memory
  std::optional<std::uint64_t> size;     // every reading exactly this many data bytes
  bool fast = false;                     // no pacing: as fast as the reader takes it
  unsigned baud = 9600;                  // pacing (8N1) and, with --device, the line
  std::optional<std::string> device;     // serve on this device instead of a new pty
  std::optional<std::string> record;     // every byte sent goes here too
  bool once = false;                     // end after one reading has been taken
  bool help = false;
  bool version = false;
};

// Parses argv[1..]. On a mistake gives nullopt and a one-line message.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error);

std::string usage();

}  // namespace ecfsim
