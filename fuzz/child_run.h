// The whole-program targets run each input in a fresh child process (the
// scenario harness forks), so that every global of the program starts as it
// does at start-up. Two things must then cross back to the fuzzer's process:
// the coverage the child reached (else the fuzzer is blind to the program)
// and a hang (the child must not outlive the fuzzer, nor spin for ever).
#pragma once

#include <string>
#include <string_view>

namespace fuzz {

// Call first thing in the child: it dies with its parent (`parent`, the
// process that started the run), and of SIGALRM after `seconds` of real
// time, which the parent sees as a crash.
void guard_child(unsigned seconds, int parent);

// The child's edge counters, to hand back with the run's report; empty
// where the build has none (the replay build).
std::string coverage();

// Folds a child's counters into this process's, where the fuzzer reads them
// when the input is done.
void merge_coverage(std::string_view counters);

}  // namespace fuzz
