// Creating a file for the program to write, on a POSIX host.
#pragma once

#include <cstdio>

namespace files {

// Creates `name` for binary writing, or empties it when it is a regular file
// already. Anything else standing there (a symbolic link, whatever it leads
// to; a second name of a file, a hard link; a FIFO, a device, a directory)
// is left alone and nullptr given, as for a file that cannot be made.
// Nothing on the way can block.
//
// The file is held exclusively (flock(2)) until it is closed: where another
// program holds it, it is left as it is and nullptr given with errno EBUSY.
std::FILE* create_regular(const char* name);

}  // namespace files
