// The folders a file is written through, when the program runs as SYSTEM or
// an administrator (a scheduled task's reading). Opening the file with
// FILE_FLAG_OPEN_REPARSE_POINT protects only its last name: a user who may
// change a folder on the way can put a junction in that folder's place and
// have the reading written as SYSTEM wherever the junction points. So, as
// sshd's StrictModes does for its files, every folder from the drive's root
// to the one that holds the file must be changeable by nobody but SYSTEM,
// the Administrators, TrustedInstaller and the user the program runs as:
//   - it is not a reparse point (a junction, a symbolic link, a mount point
//     or any other), and its final path is the path asked for (no link the
//     file system follows by itself);
//   - its owner is one of those (an owner may always change its ACL);
//   - it has an ACL (none would let anyone do anything), and no rule of it
//     that applies to the folder itself lets anyone else delete the folder,
//     change its ACL or its owner, or delete what is in it; nor, for the
//     folder that holds the file, add files or folders to it.
// Deny rules are not counted in a folder's favour. An ordinary user's
// program writes where that user may, as ever: nothing is checked.
#pragma once

#include <windows.h>

#include <string>

namespace windows {

// Whether this process runs as SYSTEM or as an administrator (elevated).
bool privileged();

// The one line saying why `file` (a file's name, as given) may not be
// written through its folders by this process; empty when it may, or when
// the process is not privileged().
std::string folder_refusal(const std::wstring& file);

// Who other than SYSTEM, the Administrators, TrustedInstaller and `self`
// may change a folder with security descriptor `sd` (its owner and DACL),
// as "NAME: what" ("BUILTIN\Users: add files"); empty when nobody.
// `holds_file`: the folder the file is written in.
std::string untrusted_change(PSECURITY_DESCRIPTOR sd, PSID self, bool holds_file);

// folder_refusal for the capture file, said on standard error (as the
// program's last words) when it refuses, with errno EACCES.
bool folders_may_be_written(const std::wstring& file);

}  // namespace windows
