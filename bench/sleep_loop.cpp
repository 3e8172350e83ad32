// The least a program that polls in delay(1) can cost: it sleeps one
// millisecond, over and over, and does nothing else, until it is ended.
// bench/capture_cpu.sh runs it beside leitmemf and cat, so that the price
// the kernel asks for a wake on a timer is measured in the same run as
// theirs (cat is woken by its writer's bytes, which costs it less).
#include <ctime>

int main() {
  const timespec one_ms{0, 1'000'000};
  for (;;) clock_nanosleep(CLOCK_MONOTONIC, 0, &one_ms, nullptr);
}
