#include "platform/windows/create_file.h"

#include "platform/windows/folder_check.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cwctype>
#include <string>

namespace windows {
namespace {

std::FILE* refuse(HANDLE file, int error) {
  CloseHandle(file);
  errno = error;
  return nullptr;
}

// Opened for writing and shared with nobody; `as_itself`: a reparse point
// is opened as itself, not followed.
HANDLE open(const std::wstring& name, bool as_itself) {
  return CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | (as_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

// The name by which a leitmemf writing the file `name` says so: the file's
// open handle tells others only that it is held, not by whom. Named after
// the file's full path, as the file itself cannot be looked at while held.
std::wstring writer_mark(const std::wstring& name) {
  std::wstring mark = L"Local\\leitmemf-writing-";
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  if (n == 0 || GetFullPathNameW(name.c_str(), n, full.data(), nullptr) >= n) return mark + name;
  full.resize(n - 1);
  for (wchar_t c : full) mark += c == L'\\' ? L'/' : static_cast<wchar_t>(std::towlower(c));
  return mark;
}

// The mark of the file this process writes, from its creation until the
// next file is created or the process ends.
HANDLE own_mark = nullptr;

// A file that another program has open: a leitmemf writing it (EBUSY),
// or any other program, a spreadsheet say (ETXTBSY).
int held_error(const std::wstring& name) {
  HANDLE mark = OpenMutexW(SYNCHRONIZE, FALSE, writer_mark(name).c_str());
  if (mark == nullptr) return ETXTBSY;
  CloseHandle(mark);
  return EBUSY;
}

int open_error(const std::wstring& name) {
  switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return held_error(name);
    case ERROR_ACCESS_DENIED:
      return EACCES;
    default:
      return ENOENT;
  }
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool refused_reparse_tag(DWORD tag) { return IsReparseTagNameSurrogate(tag) != 0; }

std::FILE* create_regular(const char* name) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), n);
  // What is opened is what is looked at: a link is opened as itself, not
  // followed, and nothing is emptied before it is known to be a file on disk
  // of its own.
  if (!folders_may_be_written(wide)) return nullptr;
  HANDLE file = open(wide, true);
  if (file == INVALID_HANDLE_VALUE) {
    errno = open_error(wide);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return refuse(file, EINVAL);
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
        refused_reparse_tag(tag.ReparseTag)) {
      return refuse(file, EINVAL);
    }
    // The file itself under a filter (a placeholder of a synced folder): it
    // is written through its filter, opened as any file is. Whatever the
    // name holds by then must be the file just looked at.
    CloseHandle(file);
    file = open(wide, false);
    if (file == INVALID_HANDLE_VALUE) {
      errno = open_error(wide);
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION again{};
    if (!GetFileInformationByHandle(file, &again) || !same_file(info, again)) return refuse(file, EINVAL);
    info = again;
  }
  // A second name of another file: writing it would write that file.
  if (info.nNumberOfLinks > 1) return refuse(file, EMLINK);
  if (!SetEndOfFile(file)) return refuse(file, EIO);
  if (own_mark != nullptr) CloseHandle(own_mark);
  own_mark = CreateMutexW(nullptr, FALSE, writer_mark(wide).c_str());
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) return refuse(file, EIO);
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

}  // namespace windows
