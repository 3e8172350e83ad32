// Creating a file for the program to write, on Windows: the rule of the
// other edges (only a regular file is emptied and written; anything else
// standing at the name is left alone).
#pragma once

#include <cstdio>

namespace windows {

// Creates `name` for binary writing, or empties it when it is a regular file
// already. A directory, a device ("NUL", "COM1", "CON"), a pipe or a link of
// any kind (a symbolic link, a junction) at the name is left alone and
// nullptr given, as for a file that cannot be made.
std::FILE* create_regular(const char* name);

}  // namespace windows
