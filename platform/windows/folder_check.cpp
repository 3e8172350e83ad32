/*
 * Decides whether a file may be written at a name when the program runs as SYSTEM or an
 * administrator; for other accounts no folder is looked at. The name is made a full path and split
 * into folders from the root down. Each is opened, and through that one handle its attributes, its
 * final path and then its owner and permissions list are checked. An empty string means no
 * objection throughout; the first objection ends the walk and becomes the message, said with errno
 * set.
 */
#include "platform/windows/folder_check.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <cerrno>
#include <cwctype>
#include <vector>

#include "platform/host/cli/prefix.h"
#include "platform/windows/last_words.h"
#include "platform/windows/utf8.h"

namespace windows {
namespace {

// Compares without regard to case, as C:\Data and c:\data name the same folder. The lengths must
// agree, so a trailing backslash has to be taken off beforehand.
bool same_name(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// A well-known SID, or TrustedInstaller's (a service SID, not in the list).
class Sid {
 public:
  explicit Sid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = static_cast<DWORD>(bytes_.size());
    // A SID that cannot be made leaves ok_ false and so matches no account, which makes the check
    // stricter, not looser.
    ok_ = CreateWellKnownSid(type, nullptr, bytes_.data(), &size) != 0;
  }
  explicit Sid(const wchar_t* text) {
    PSID sid = nullptr;
    if (ConvertStringSidToSidW(text, &sid)) {
      // Copied into the object's own array, as the converted SID is memory that LocalFree gives
      // back.
      ok_ = CopySid(static_cast<DWORD>(bytes_.size()), bytes_.data(), sid) != 0;
      LocalFree(sid);
    }
  }
  bool is(PSID other) const { return ok_ && other != nullptr && EqualSid(const_cast<BYTE*>(bytes_.data()), other); }
  PSID get() { return ok_ ? bytes_.data() : nullptr; }

 private:
  std::array<BYTE, SECURITY_MAX_SID_SIZE> bytes_{};
  bool ok_ = false;
};

bool trusted(PSID sid, PSID self) {
  // Made once, at the first call. `self` is the account the program runs as, whose own rights are
  // no objection; it may be null, and then only the fixed accounts count.
  static Sid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid), owner_rights(WinCreatorOwnerRightsSid),
      creator_owner(WinCreatorOwnerSid),
      installer(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
  // OWNER RIGHTS is the owner, checked on its own; CREATOR OWNER grants the
  // folder itself nothing.
  return system.is(sid) || admins.is(sid) || installer.is(sid) || owner_rights.is(sid) || creator_owner.is(sid) ||
         (self != nullptr && EqualSid(sid, self));
}

std::string account(PSID sid) {
  std::array<wchar_t, 256> name{}, domain{};
  DWORD name_size = static_cast<DWORD>(name.size()), domain_size = static_cast<DWORD>(domain.size());
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name.data(), &name_size, domain.data(), &domain_size, &use)) {
    const std::wstring who = domain_size > 0 ? std::wstring(domain.data()) + L"\\" + name.data() : name.data();
    return narrow(who);
  }
  // An account whose name cannot be found, such as a deleted one, is shown by the text of its SID.
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an account";
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

// What `mask` lets its holder do that changes the folder or the way to it.
std::string changes(ACCESS_MASK mask, bool holds_file) {
  GENERIC_MAPPING files{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  // Generic rights become file rights first, or GENERIC_ALL would match none of the bits tested
  // below. GENERIC_WRITE on the folder that holds the file gives "add files, add folders"; on a
  // folder above it, nothing.
  MapGenericMask(&mask, &files);
  std::string out;
  const auto add = [&](ACCESS_MASK right, const char* what) {
    if ((mask & right) == 0) return;
    if (!out.empty()) out += ", ";
    out += what;
  };
  add(DELETE, "delete or rename it");
  add(FILE_DELETE_CHILD, "delete what is in it");
  add(WRITE_DAC, "change its permissions");
  add(WRITE_OWNER, "take it over");
  // Higher up, a new entry beside the next folder does not alter the way to the file, so adding
  // there is no objection.
  if (holds_file) {
    add(FILE_ADD_FILE, "add files");
    add(FILE_ADD_SUBDIRECTORY, "add folders");
  }
  return out;
}

// The token's user: the account the program runs as.
struct TokenUser {
  TokenUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    // The first call only asks for the size and is expected to fail. The :: picks the system's
    // enum value, which this struct's name hides.
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    bytes.resize(size);
    if (size == 0 || !GetTokenInformation(token, ::TokenUser, bytes.data(), size, &size)) bytes.clear();
    CloseHandle(token);
  }
  // Points into `bytes`, so it holds only while this object lives; null when the token could not
  // be read.
  PSID sid() { return bytes.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(bytes.data())->User.Sid; }
  std::vector<BYTE> bytes;
};

// The path the file system gives an open folder, in the form it was asked
// by: \\?\C:\x as C:\x, \\?\UNC\server\share as \\server\share.
std::wstring final_path(HANDLE folder) {
  std::vector<wchar_t> path(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  // A buffer too short gives the size needed instead of a length. Either failure gives an empty
  // path, which folder_problem takes as an objection.
  if (n == 0 || n >= path.size()) return {};
  std::wstring out(path.data(), n);
  // Tested before the shorter prefix, which it also begins with and which would leave
  // UNC\server\share.
  if (out.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + out.substr(8);
  if (out.starts_with(L"\\\\?\\")) return out.substr(4);
  return out;
}

std::wstring without_slash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The folders from the root to the one holding `full` (a full path): C:\,
// C:\a, C:\a\b; \\server\share\ first for a share.
std::vector<std::wstring> folders_of(const std::wstring& full) {
  std::vector<std::wstring> out;
  std::size_t root_end = 0;
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    root_end = 3;
  } else if (full.starts_with(L"\\\\")) {
    const std::size_t server = full.find(L'\\', 2);
    const std::size_t share = server == std::wstring::npos ? server : full.find(L'\\', server + 1);
    // No backslash after the share's name means no root to start from; folder_refusal turns the
    // empty list into a refusal.
    if (share == std::wstring::npos) return out;
    root_end = share + 1;
  } else {
    return out;
  }
  // For C:\a\b\f.txt root_end is 3 and the backslashes found are at 4 and 6, giving C:\, C:\a and
  // C:\a\b. The last name has no backslash after it and is left out.
  out.push_back(full.substr(0, root_end));
  for (std::size_t at = full.find(L'\\', root_end); at != std::wstring::npos; at = full.find(L'\\', at + 1))
    out.push_back(full.substr(0, at));
  return out;
}

std::wstring full_path(const std::wstring& name) {
  const DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  // The first call counts the terminating null and the second does not: C:\a.txt gives 9, then 8.
  // A second result of n or more means the path no longer fitted.
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return {};
  full.resize(got);
  // Short names (PROGRA~1) as the file system has them in full, so that
  // each folder's final path can be held against its name.
  const std::size_t slash = full.find_last_of(L'\\');
  if (slash == std::wstring::npos) return full;
  // Only the folder part is lengthened, as the file may not exist yet. Where the folder cannot be
  // looked up either, the path stays as it was.
  const std::wstring folder = full.substr(0, slash + 1);
  const DWORD m = GetLongPathNameW(folder.c_str(), nullptr, 0);
  if (m == 0) return full;
  std::wstring longer(m, L'\0');
  const DWORD got_long = GetLongPathNameW(folder.c_str(), longer.data(), m);
  if (got_long == 0 || got_long >= m) return full;
  longer.resize(got_long);
  if (!longer.empty() && longer.back() != L'\\') longer += L'\\';
  return longer + full.substr(slash + 1);
}

// Why the folder `path` may not be written through; empty when it may.
std::string folder_problem(const std::wstring& path, PSID self, bool holds_file) {
  const std::string name = narrow(path);
  // Opened as itself, so that a junction shows its own attributes and not its target's.
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE folder = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder that is not there: the file cannot be made, and says so.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return name + " cannot be looked at (error " + std::to_string(error) + ")";
  }
  std::string problem;
  BY_HANDLE_FILE_INFORMATION info{};
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!GetFileInformationByHandle(folder, &info)) {
    problem = name + " cannot be looked at (error " + std::to_string(GetLastError()) + ")";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    problem = name + " is a junction or a link (a reparse point)";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {};  // not a folder: the file cannot be made there
  } else if (const std::wstring real = final_path(folder); real.empty() || !same_name(real, without_slash(path))) {
    problem = name + " leads to " + (real.empty() ? std::string("a path that cannot be told") : narrow(real));
  } else {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    const DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &sd);
    if (error != ERROR_SUCCESS) {
      problem = name + ": its permissions cannot be read (error " + std::to_string(error) + ")";
    } else if (const std::string who = untrusted_change(sd, self, holds_file); !who.empty()) {
      problem = name + " can be changed by " + who;
    }
  }
  // Freed only now, as the owner and the list that untrusted_change reads lie inside it.
  if (sd != nullptr) LocalFree(sd);
  CloseHandle(folder);
  return problem;
}

}  // namespace

bool privileged() {
  static Sid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid);
  TokenUser user;
  if (system.is(user.sid())) return true;
  BOOL member = FALSE;
  // Only an enabled group counts, so an administrator's process that UAC has not elevated is not
  // privileged here.
  return admins.get() != nullptr && CheckTokenMembership(nullptr, admins.get(), &member) && member;
}

std::string untrusted_change(PSECURITY_DESCRIPTOR sd, PSID self, bool holds_file) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || owner == nullptr) return "anyone (it has no owner)";
  // The owner comes first, because an owner can rewrite the permissions whatever the list says.
  if (!trusted(owner, self)) return account(owner) + ", its owner";
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return "anyone (its permissions cannot be read)";
  // A missing list grants everyone everything; an empty one grants nobody anything and passes the
  // loop below.
  if (!present || dacl == nullptr) return "anyone (it has no permissions list)";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return "anyone (its permissions cannot be read)";
    // A rule only for what is made inside does not apply to the folder.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    // Deny rules are passed over, so a right granted here counts even where a deny would take it
    // away.
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      PSID sid = &ace->SidStart;
      if (trusted(sid, self)) continue;
      if (const std::string what = changes(ace->Mask, holds_file); !what.empty()) return account(sid) + " (" + what + ")";
    } else if (header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
               header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
      auto* ace = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(header);
      // The SID's place in such a rule varies with its optional GUIDs, so it is not read: a right
      // to change refuses the folder whoever holds it.
      if (!changes(ace->Mask, holds_file).empty()) return "an account of an object rule";
    }
  }
  return {};
}

std::string folder_refusal(const std::wstring& file) {
  if (!privileged()) return {};
  const std::wstring full = full_path(file);
  const std::vector<std::wstring> folders = folders_of(full);
  if (folders.empty())
    return narrow(file) + ": its folders cannot be told: as SYSTEM or an administrator, leitmemf writes a file "
           "only through folders that only administrators and SYSTEM can change";
  TokenUser user;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string problem = folder_problem(folders[i], user.sid(), i + 1 == folders.size());
    if (!problem.empty())
      return problem + ": as SYSTEM or an administrator, leitmemf writes " + narrow(full) +
             " only through folders that only administrators and SYSTEM can change";
  }
  return {};
}

bool folders_may_be_written(const std::wstring& file) {
  const std::string refusal = folder_refusal(file);
  if (refusal.empty()) return true;
  say_last(host::prefixed(refusal));
  // Set after the message, so that writing it cannot leave another value for the caller.
  errno = EACCES;
  return false;
}

}  // namespace windows
