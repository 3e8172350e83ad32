// Creating a file for the program to write, on a POSIX host.
#pragma once

#include <cstdio>

namespace files {

// Creates `name` for binary writing, or empties it when it is a regular file
// already. Anything else standing there (a symbolic link, whatever it leads
// to; a FIFO, a device, a directory) is left alone and nullptr given, as for
// a file that cannot be made. Nothing on the way can block.
std::FILE* create_regular(const char* name);

}  // namespace files
