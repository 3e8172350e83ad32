#include "platform/windows/child.h"

#include <algorithm>
#include <array>
#include <cwctype>

#include "platform/host/cli/prefix.h"
#include "platform/windows/last_words.h"
#include "platform/windows/utf8.h"

namespace windows {
namespace {

std::wstring lower(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }
bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// C:\ or \\server: not a path from the working directory, nor from a
// drive's own current directory (C:name).
bool absolute(std::wstring_view path) {
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::wstring system_directory() {
  std::array<wchar_t, MAX_PATH + 1> dir{};
  const UINT n = GetSystemDirectoryW(dir.data(), MAX_PATH + 1);
  return n == 0 || n > MAX_PATH ? std::wstring() : std::wstring(dir.data(), n);
}

bool is_file(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The extension of the last part of `path`, lower case, with its dot.
std::wstring extension(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/:");
  const std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring_view::npos || (slash != std::wstring_view::npos && dot < slash)) return {};
  return lower(path.substr(dot));
}

constexpr std::array<std::wstring_view, 4> kPrograms{L".com", L".exe", L".bat", L".cmd"};

bool program_extension(const std::wstring& ext) {
  return std::find(kPrograms.begin(), kPrograms.end(), ext) != kPrograms.end();
}

// The program extensions in PATHEXT's order (the system's default order
// where it names none of them).
std::vector<std::wstring> extensions() {
  std::vector<std::wstring> out;
  const std::wstring listed = lower(environment(L"PATHEXT"));
  std::wstring_view rest = listed;
  while (!rest.empty()) {
    const std::size_t end = rest.find(L';');
    std::wstring ext(rest.substr(0, end));
    if (program_extension(ext) && std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (out.empty()) out.assign(kPrograms.begin(), kPrograms.end());
  return out;
}

std::wstring in_directory(const std::wstring& base, const std::vector<std::wstring>& exts) {
  if (program_extension(extension(base))) return is_file(base) ? base : std::wstring();
  for (const std::wstring& ext : exts) {
    if (is_file(base + ext)) return base + ext;
  }
  return {};
}

// One argument on a command line that CreateProcessW's child splits with
// the C runtime's rules.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// One argument on cmd.exe's line for a batch file: quoted where cmd.exe
// would otherwise take a character as an operator or a separator; nothing
// where it would expand or end the quoting whatever is done.
std::optional<std::wstring> batch_argument(const std::wstring& arg) {
  if (arg.find_first_of(L"\"%!\r\n") != std::wstring::npos || arg.find(L'\0') != std::wstring::npos)
    return std::nullopt;
  if (!arg.empty() && arg.find_first_of(L" \t&|<>^(),;=") == std::wstring::npos) return arg;
  return L"\"" + arg + L"\"";
}

// The bare name `edit`, with or without an extension of a program.
bool names_edit(const std::wstring& word) {
  if (word.find_first_of(L"\\/:") != std::wstring::npos) return false;
  std::wstring name = lower(word);
  const std::wstring ext = extension(name);
  if (program_extension(ext)) name.resize(name.size() - ext.size());
  return name == L"edit";
}

// A batch file, or a .exe or .com that is a 32- or 64-bit Windows program:
// not a DOS one nor a 16-bit Windows one, which x64 Windows cannot start.
bool windows_program(const std::wstring& program) {
  const std::wstring ext = extension(program);
  if (ext == L".bat" || ext == L".cmd") return true;
  DWORD type = 0;
  return GetBinaryTypeW(program.c_str(), &type) && (type == SCS_32BIT_BINARY || type == SCS_64BIT_BINARY);
}

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> words;
  std::size_t i = 0;
  // The program's name: up to the next quote when it starts with one, else
  // up to a blank; no escapes.
  std::wstring first;
  if (i < line.size() && line[i] == L'"') {
    for (++i; i < line.size() && line[i] != L'"'; ++i) first += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && !blank(line[i]); ++i) first += line[i];
  }
  words.push_back(first);
  while (i < line.size() && blank(line[i])) ++i;

  // The other words. `quotes` counts the quotes of a quoted stretch (the
  // opening one included); every third one in a row is a quote of the word.
  std::wstring word;
  bool in_word = false;
  int quotes = 0;
  std::size_t backslashes = 0;
  for (; i < line.size(); ++i) {
    const wchar_t c = line[i];
    if (blank(c) && quotes == 0) {
      word.append(backslashes, L'\\');
      backslashes = 0;
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c != L'"') {
      word.append(backslashes, L'\\');
      backslashes = 0;
      word += c;
      continue;
    }
    word.append(backslashes / 2, L'\\');
    if (backslashes % 2 == 1) {
      word += L'"';
    } else {
      ++quotes;
    }
    backslashes = 0;
    while (i + 1 < line.size() && line[i + 1] == L'"') {
      ++i;
      if (++quotes == 3) {
        word += L'"';
        quotes = 0;
      }
    }
    if (quotes == 2) quotes = 0;
  }
  word.append(backslashes, L'\\');
  if (in_word) words.push_back(word);
  return words;
}

std::wstring find_program(std::wstring_view name) {
  if (name.empty()) return {};
  const std::vector<std::wstring> exts = extensions();
  if (name.find_first_of(L"\\/:") != std::wstring_view::npos) {
    std::wstring path(name);
    if (!absolute(path)) {
      const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
      if (n == 0) return {};
      std::wstring full(n, L'\0');
      full.resize(GetFullPathNameW(path.c_str(), n, full.data(), nullptr));
      path = full;
    }
    return in_directory(path, exts);
  }
  const std::wstring path = environment(L"PATH");
  std::wstring_view rest = path;
  while (!rest.empty()) {
    const std::size_t end = rest.find(L';');
    std::wstring dir(rest.substr(0, end));
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    // An empty or relative entry would be the working directory, or a
    // directory under it.
    if (absolute(dir)) {
      if (!separator(dir.back())) dir += L'\\';
      std::wstring found = in_directory(dir + std::wstring(name), exts);
      if (!found.empty()) return found;
    }
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

std::optional<Launch> launch_for(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  const std::wstring ext = extension(program);
  if (ext == L".exe" || ext == L".com") {
    Launch launch{program, L"\"" + program + L"\""};
    for (const std::wstring& arg : arguments) launch.command_line += L" " + quoted(arg);
    return launch;
  }
  if (ext != L".bat" && ext != L".cmd") return std::nullopt;
  const std::wstring system = system_directory();
  if (system.empty() || program.find_first_of(L"\"%!") != std::wstring::npos) return std::nullopt;
  const std::wstring cmd = system + L"\\cmd.exe";
  // /s: the outer quotes go and the rest is the command as it stands.
  std::wstring line = L"\"" + cmd + L"\" /d /v:off /s /c \"\"" + program + L"\"";
  for (const std::wstring& arg : arguments) {
    const std::optional<std::wstring> a = batch_argument(arg);
    if (!a) return std::nullopt;
    line += L" " + *a;
  }
  return Launch{cmd, line + L"\""};
}

std::optional<Launch> editor_for(const std::vector<std::wstring>& arguments) {
  for (const wchar_t* variable : {L"VISUAL", L"EDITOR"}) {
    std::wstring value = environment(variable);
    const std::size_t start = value.find_first_not_of(L" \t");
    if (start == std::wstring::npos) continue;
    std::vector<std::wstring> words = split_command_line(std::wstring_view(value).substr(start));
    if (names_edit(words.front())) continue;
    const std::wstring program = find_program(words.front());
    if (program.empty()) continue;
    words.erase(words.begin());
    words.insert(words.end(), arguments.begin(), arguments.end());
    if (std::optional<Launch> launch = launch_for(program, words)) return launch;
    // Only a batch file is turned down here: its line would hold what
    // cmd.exe expands or ends a quoting with.
    say_last(host::prefixed("%") + (variable[0] == L'V' ? "VISUAL" : "EDITOR") +
             "% is passed over: a batch file's command line cannot hold % ! or \" (" + narrow(value) + ")");
  }
  const std::wstring system = system_directory();
  if (system.empty() || !is_file(system + L"\\notepad.exe")) return std::nullopt;
  return launch_for(system + L"\\notepad.exe", arguments);
}

std::optional<Launch> launch_command(const char* command) {
  std::wstring line = widen(command);
  const std::size_t start = line.find_first_not_of(L" \t");
  if (start == std::wstring::npos) return std::nullopt;
  std::vector<std::wstring> words = split_command_line(std::wstring_view(line).substr(start));
  const std::wstring name = words.front();
  words.erase(words.begin());
  const std::wstring program = find_program(name);
  const bool edit = names_edit(name);
  // An edit that is no program of this Windows (a DOS folder's EDIT.COM)
  // is passed over as a missing one is.
  if (!program.empty() && (!edit || windows_program(program))) return launch_for(program, words);
  if (edit) return editor_for(words);
  return std::nullopt;
}

std::optional<std::vector<std::wstring>> edit_arguments(const char* command) {
  std::wstring line = widen(command);
  const std::size_t start = line.find_first_not_of(L" \t");
  if (start == std::wstring::npos) return std::nullopt;
  std::vector<std::wstring> words = split_command_line(std::wstring_view(line).substr(start));
  if (!names_edit(words.front())) return std::nullopt;
  words.erase(words.begin());
  return words;
}

Child::Child(const char* command) {
  start(launch_command(command));
  // An edit that Windows cannot start (a DOS program left on the PATH: a
  // 16-bit one is ERROR_BAD_EXE_FORMAT on x64) is passed over as a missing
  // one is.
  if (process_ == nullptr) {
    if (const auto arguments = edit_arguments(command)) start(editor_for(*arguments));
  }
}

Child::Child(const std::optional<Launch>& launch) { start(launch); }

void Child::start(const std::optional<Launch>& launch) {
  if (!launch) return;
  // Whatever the child looks for by name, it never finds in the working
  // directory.
  SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
  std::wstring line = launch->command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The child shares the console and the standard handles; it inherits
  // nothing else.
  if (!CreateProcessW(launch->application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
}

Child::~Child() {
  if (process_ != nullptr) CloseHandle(process_);
}

bool Child::done() {
  if (process_ == nullptr) return true;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  status_ = code == kCommandNotFound ? -1 : static_cast<int>(code);
  return true;
}

}  // namespace windows
