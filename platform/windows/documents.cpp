#include "platform/windows/documents.h"

#include <windows.h>

#include <vector>

namespace windows {
namespace {

std::wstring environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

std::string narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring documents_folder() {
  constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // A REG_EXPAND_SZ comes expanded with this process's environment.
  std::vector<wchar_t> value(32768, L'\0');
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
    why = "the Documents folder " + narrow(folder) + " cannot be entered (error " +
          std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

}  // namespace windows
