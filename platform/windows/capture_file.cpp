#include "platform/windows/capture_file.h"

#include "platform/windows/folder_check.h"
#include "platform/windows/utf8.h"

#include <fcntl.h>
#include <io.h>

#include <array>
#include <cerrno>
#include <cwctype>
#include <random>
#include <string>
#include <vector>

namespace windows {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The names Windows gives to devices in every folder, whatever follows
// them after a dot ("NUL.txt" too, on all but the newest).
bool device_name(std::wstring base) {
  while (!base.empty() && (base.back() == L'.' || base.back() == L' ')) base.pop_back();
  base = base.substr(0, base.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) c = static_cast<wchar_t>(std::towupper(c));
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CLOCK$", L"CONIN$", L"CONOUT$"})
    if (base == device) return true;
  if (base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT"))) {
    const wchar_t n = base[3];
    return (n >= L'0' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
  }
  return false;
}

// `name` as its full path, the folder that holds it (with its separator)
// and its name there; an errno where it is no file's name.
struct Parts {
  std::wstring full, folder, base;
};

int parse(const std::wstring& wide, Parts& parts) {
  if (wide.find_first_not_of(L' ') == std::wstring::npos) return EILSEQ;
  // The device namespace; \\?\ only before a drive or a share.
  if (wide.starts_with(L"\\\\.\\") || wide.starts_with(L"//./")) return ENODEV;
  std::size_t from = 0;
  if (wide.starts_with(L"\\\\?\\")) {
    const std::wstring rest = wide.substr(4);
    const bool drive = rest.size() >= 3 && std::iswalpha(rest[0]) && rest[1] == L':' && separator(rest[2]);
    if (!drive && !rest.starts_with(L"UNC\\")) return ENODEV;
    from = 4;
  }
  for (std::size_t i = from; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c < 32 || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' || c == L'|') return EILSEQ;
    // A drive's colon, and no other: "a.txt:b" is a stream of a.txt.
    if (c == L':' && !(i == from + 1 && std::iswalpha(wide[from]))) return EILSEQ;
  }
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return EILSEQ;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return EILSEQ;
  full.resize(got);
  // What Windows takes for a device anywhere comes back as one.
  if (full.starts_with(L"\\\\.\\")) return ENODEV;
  std::size_t slash = full.size();
  while (slash > 0 && !separator(full[slash - 1])) --slash;
  parts.full = full;
  parts.folder = full.substr(0, slash);
  parts.base = full.substr(slash);
  std::wstring stripped = parts.base;
  while (!stripped.empty() && (stripped.back() == L'.' || stripped.back() == L' ')) stripped.pop_back();
  if (stripped.empty()) return parts.base.empty() ? EISDIR : EILSEQ;
  if (device_name(parts.base)) return ENODEV;
  return 0;
}

int from_windows(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ETXTBSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EILSEQ;
    default:
      return EIO;
  }
}

// The folder the file goes in. The folder's own checks belong here.
int folder_state(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
  return 0;
}

OVERLAPPED at_mark() {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(kWriterMark & 0xFFFFFFFFULL);
  where.OffsetHigh = static_cast<DWORD>(kWriterMark >> 32);
  return where;
}

// What stands at the name: nothing, or a file that may be replaced (0).
int at_name_refusal(const Parts& parts) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(parts.full.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : from_windows(error);
  }
  FindClose(search);
  // The tag comes with the folder's listing: nothing is opened for it.
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && refused_reparse_tag(found.dwReserved0))
    return ELOOP;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  // Its writer's mark, read through a handle that lets everyone else be.
  const Handle file(CreateFileW(parts.full.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return GetLastError() == ERROR_SHARING_VIOLATION ? ETXTBSY : 0;
  OVERLAPPED where = at_mark();
  if (!LockFileEx(file.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    return GetLastError() == ERROR_LOCK_VIOLATION ? EBUSY : 0;
  }
  where = at_mark();
  UnlockFileEx(file.get(), 0, 1, 0, &where);
  return 0;
}

std::wstring random_letters() {
  static constexpr wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::wstring text;
  for (int i = 0; i < 8; ++i) text += kLetters[random() % (std::size(kLetters) - 1)];
  return text;
}

// A new file `before`, eight letters and `after`, made here; its name in
// `made`.
HANDLE make_new(const std::wstring& before, const std::wstring& after, DWORD access, DWORD share, std::wstring& made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    made = before + random_letters() + after;
    HANDLE file = CreateFileW(made.c_str(), access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

void delete_on_close(HANDLE file) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
}

bool rename_over(HANDLE file, const std::wstring& full) {
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + full.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(full.size() * sizeof(wchar_t));
  std::copy(full.begin(), full.end(), info->FileName);
  info->FileName[full.size()] = L'\0';
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::FILE* refuse(int error) {
  errno = error;
  return nullptr;
}

}  // namespace

bool refused_reparse_tag(DWORD tag) { return IsReparseTagNameSurrogate(tag) != 0; }

int refusal(const char* name) {
  Parts parts;
  if (const int why = parse(widen(name), parts); why != 0) return why;
  if (const int why = folder_state(parts.folder); why != 0) return why;
  if (!folders_may_be_written(parts.full)) return EACCES;
  return at_name_refusal(parts);
}

CaptureFile::~CaptureFile() { forget(); }

bool CaptureFile::commit(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

void CaptureFile::forget() {
  if (reader_ != nullptr) CloseHandle(reader_);
  reader_ = nullptr;
  name_.clear();
  full_.clear();
}

std::FILE* CaptureFile::create(const char* name) {
  forget();
  Parts parts;
  if (const int why = parse(widen(name), parts); why != 0) return refuse(why);
  if (const int why = folder_state(parts.folder); why != 0) return refuse(why);
  if (!folders_may_be_written(parts.full)) return refuse(EACCES);
  if (const int why = at_name_refusal(parts); why != 0) return refuse(why);
  // Others may read it as it is written, never write it; it carries the
  // mark from before it has the name. What is read back, should the name
  // be taken from it, and what renames it are handles of their own on the
  // same file, which stand in no reader's way.
  std::wstring made;
  Handle file(make_new(parts.folder + L"." + parts.base + L".", L"", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                       made));
  if (!file.valid()) return refuse(from_windows(GetLastError()));
  OVERLAPPED where = at_mark();
  Handle reader(CreateFileW(made.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  Handle mover(CreateFileW(made.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{}, read_info{}, move_info{};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) ||
      !reader.valid() || !mover.valid() || !GetFileInformationByHandle(file.get(), &info) ||
      !GetFileInformationByHandle(reader.get(), &read_info) || !GetFileInformationByHandle(mover.get(), &move_info) ||
      !same_file(info, read_info) || !same_file(info, move_info)) {
    if (mover.valid()) delete_on_close(mover.get());
    return refuse(EIO);
  }
  // The name looked at again just before it is taken, with this file's own
  // mark set: of two writers, the later to look finds the other's there.
  if (const int why = at_name_refusal(parts); why != 0) {
    delete_on_close(mover.get());
    return refuse(why);
  }
  if (!rename_over(mover.get(), parts.full)) {
    const DWORD error = GetLastError();
    delete_on_close(mover.get());
    // The earlier file held open by a program that lets no one replace it.
    const Handle held(CreateFileW(parts.full.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!held.valid() && GetLastError() == ERROR_SHARING_VIOLATION) return refuse(ETXTBSY);
    return refuse(error == ERROR_SHARING_VIOLATION ? ETXTBSY : from_windows(error));
  }
  CloseHandle(mover.release());
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) return refuse(EIO);
  file.release();
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    _close(fd);
    return refuse(EIO);
  }
  name_ = name;
  full_ = parts.full;
  reader_ = reader.release();
  made_ = info;
  return stream;
}

bool CaptureFile::check(const char* name, std::string& kept, int& error) {
  kept.clear();
  error = 0;
  if (reader_ == nullptr || name_ != name) return true;
  {
    const Handle now(CreateFileW(full_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (now.valid() && GetFileInformationByHandle(now.get(), &info) && same_file(info, made_)) {
      forget();
      return true;
    }
  }
  // Kept beside it: "leitmemf-XXXXXXXX.txt" for "leitmemf.txt".
  std::size_t slash = full_.size();
  while (slash > 0 && !separator(full_[slash - 1])) --slash;
  const std::wstring base = full_.substr(slash);
  const std::size_t dot = base.rfind(L'.');
  const bool has_ext = dot != std::wstring::npos && dot > 0;
  std::wstring made;
  Handle copy(make_new(full_.substr(0, slash) + (has_ext ? base.substr(0, dot) : base) + L"-",
                       has_ext ? base.substr(dot) : L"", GENERIC_WRITE, 0, made));
  bool copied = copy.valid();
  if (!copied) error = from_windows(GetLastError());
  LARGE_INTEGER start{};
  if (copied && !SetFilePointerEx(reader_, start, nullptr, FILE_BEGIN)) {
    error = EIO;
    copied = false;
  }
  std::array<char, 65536> buffer{};
  while (copied) {
    DWORD n = 0, written = 0;
    if (!ReadFile(reader_, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      error = EIO;
      copied = false;
    } else if (n == 0) {
      break;
    } else if (!WriteFile(copy.get(), buffer.data(), n, &written, nullptr) || written != n) {
      error = from_windows(GetLastError());
      copied = false;
    }
  }
  if (copied && !FlushFileBuffers(copy.get())) {
    error = from_windows(GetLastError());
    copied = false;
  }
  if (copied) {
    std::size_t given = name_.size();
    while (given > 0 && name_[given - 1] != '\\' && name_[given - 1] != '/') --given;
    kept = name_.substr(0, given) + narrow(made.substr(slash));
  } else if (copy.valid()) {
    delete_on_close(copy.get());
  }
  forget();
  return false;
}

}  // namespace windows
