// What --help shows on Windows.
#pragma once

#include <string>

namespace windows {

std::string usage();

}  // namespace windows
