/*
 * Finds the user's Documents folder and makes it the process's working folder. The registry's name
 * for it is taken first, then one built from the profile. The folder is not tested until it is
 * entered, and a failure there comes back as text for the caller to show.
 */
#include "platform/windows/documents.h"

#include <windows.h>

#include <vector>

#include "platform/windows/utf8.h"

namespace windows {

std::wstring documents_folder() {
  constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // A REG_EXPAND_SZ comes expanded with this process's environment.
  std::vector<wchar_t> value(32768, L'\0');
  // In bytes, not characters: 32768 characters are 65536 bytes.
  DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"Personal", RRF_RT_REG_SZ, nullptr, value.data(), &size) ==
          ERROR_SUCCESS &&
      value[0] != L'\0')
    return value.data();
  const std::wstring profile = environment(L"USERPROFILE");
  return profile.empty() ? std::wstring() : profile + L"\\Documents";
}

bool enter_documents(std::string& why) {
  const std::wstring folder = documents_folder();
  if (folder.empty()) {
    why = "this user has no Documents folder (no USERPROFILE)";
    return false;
  }
  if (!SetCurrentDirectoryW(folder.c_str())) {
    // Read before the message is put together, since calls made while building it could change it.
    const DWORD error = GetLastError();
    why = "the Documents folder " + narrow(folder) + " cannot be entered: " +
          (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::string("it is not there")
           : error == ERROR_ACCESS_DENIED                                 ? std::string("access is denied")
                                                                          : "error " + std::to_string(error));
    return false;
  }
  return true;
}

}  // namespace windows
