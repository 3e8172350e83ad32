// The program's name before every line it says of itself on standard error
// ("leitmemf: the reading is in leitmemf.txt (120 bytes)"), the same on
// every host.
#pragma once

#include <string>
#include <string_view>

namespace host {

inline constexpr std::string_view kPrefix = "leitmemf: ";

// `text` as the program says it.
inline std::string prefixed(std::string_view text) {
  std::string line(kPrefix);
  line += text;
  return line;
}

// A line said by the program without its name, which another line may take
// up ("ended by SIGTERM: " and what it says); any other line as it is.
inline std::string_view unprefixed(std::string_view line) {
  if (line.starts_with(kPrefix)) line.remove_prefix(kPrefix.size());
  return line;
}

}  // namespace host
