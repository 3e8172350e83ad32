/*
 * Converts strings between UTF-8 and UTF-16 and reads environment variables, calling Windows twice
 * each time: once for the size, once to fill the string. Empty input and failed sizing both give
 * an empty string.
 */
#include "platform/windows/utf8.h"

#include <windows.h>

namespace windows {

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // The length is passed explicitly, so the view needs no terminator and none is counted in n.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::wstring environment(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  // Here n does count the terminator; the second call's result leaves it out.
  value.resize(GetEnvironmentVariableW(name, value.data(), n));
  return value;
}

}  // namespace windows
