// Creating a file for the program to write, on Windows: the rule of the
// other edges (only a regular file of its own is emptied and written;
// anything else standing at the name is left alone), and one writer at a
// time.
#pragma once

#include <windows.h>

#include <cstdio>

namespace windows {

// Creates `name` for binary writing, or empties it when it is a regular file
// already. A directory, a device ("NUL", "COM1", "CON"), a pipe, a name that
// stands for another (a symbolic link, a junction, a mount point) or a second
// name of a file (a hard link) at the name is left alone and nullptr given,
// as for a file that cannot be made (errno EMLINK for the hard link).
//
// The file is shared with nobody while it is open: where another program
// has it open, it is left as it is and nullptr given, with errno EBUSY when
// that program is another leitmemf writing it, ETXTBSY for any other.
std::FILE* create_regular(const char* name);

// Whether a reparse point with `tag` is refused: one that names another
// file or folder (IsReparseTagNameSurrogate). Others are the file itself
// with a filter's data on it (a cloud placeholder of a synced folder,
// deduplication) and are written like any file.
bool refused_reparse_tag(DWORD tag);

}  // namespace windows
