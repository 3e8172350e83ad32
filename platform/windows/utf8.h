// The program's strings are UTF-8; Windows' are UTF-16. The conversions,
// and the environment as Windows keeps it.
#pragma once

#include <string>
#include <string_view>

namespace windows {

std::string narrow(std::wstring_view text);
std::wstring widen(std::string_view text);

// The environment variable `name`; empty where it is not set.
std::wstring environment(const wchar_t* name);

}  // namespace windows
