#include "child_run.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

// The inline 8-bit edge counters of -fsanitize=fuzzer live in one section;
// the linker marks its ends. Without that instrumentation the section does
// not exist and the weak references stay null.
extern "C" {
__attribute__((weak, visibility("hidden"))) extern std::uint8_t __start___sancov_cntrs[];
__attribute__((weak, visibility("hidden"))) extern std::uint8_t __stop___sancov_cntrs[];
}

namespace fuzz {
namespace {

std::uint8_t* counters_begin() { return __start___sancov_cntrs; }
std::uint8_t* counters_end() { return __stop___sancov_cntrs; }

}  // namespace

void guard_child(unsigned seconds, int parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);  // the parent went before the line above
  // The fuzzer's own SIGALRM handler (its time-out) is inherited and must
  // not run in the child.
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(seconds);
}

std::string coverage() {
  std::uint8_t* begin = counters_begin();
  std::uint8_t* end = counters_end();
  if (begin == nullptr || end == nullptr || end <= begin) return {};
  return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

void merge_coverage(std::string_view counters) {
  std::uint8_t* begin = counters_begin();
  std::uint8_t* end = counters_end();
  if (begin == nullptr || end == nullptr || counters.size() != static_cast<std::size_t>(end - begin)) return;
  // The child started with a copy of this process's counters, so the larger
  // of the two is what the input reached in both.
  for (std::size_t i = 0; i < counters.size(); ++i) {
    begin[i] = std::max(begin[i], static_cast<std::uint8_t>(counters[i]));
  }
}

}  // namespace fuzz
