// What --help shows on Linux.
#pragma once

#include <string>

namespace linux_host {

std::string usage();

}  // namespace linux_host
