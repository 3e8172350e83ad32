// Time on the PC's clock, in microseconds since the machine started.
#pragma once

#include <cstdint>
#include <limits>

namespace pc {

using Micros = std::uint64_t;

// A moment that never comes: "no event scheduled".
inline constexpr Micros kNever = std::numeric_limits<Micros>::max();

}  // namespace pc
