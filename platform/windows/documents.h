// The user's Documents folder, where the Start-menu shortcut's reading
// goes. The MSI serves every user of the PC, so its shortcut names no
// folder (one fixed at install time would be the installing user's): it
// starts the program with --documents, and the program finds the folder of
// the user who started it.
#pragma once

#include <string>

namespace windows {

// The Documents folder of the user this process runs as: the shell's
// "Personal" folder of the user's own registry (where a redirected Documents
// is named), its %VARIABLES% expanded; else %USERPROFILE%\Documents. Read
// without the shell's own library, which would bring user32 with it (see
// child.h). Empty when neither is there.
std::wstring documents_folder();

// Makes it the working folder; false, with `why`, when it cannot.
bool enter_documents(std::string& why);

}  // namespace windows
