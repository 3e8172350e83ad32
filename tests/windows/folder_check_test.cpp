// Who may change a folder on the way to a file written as SYSTEM or an
// administrator: the ACLs Windows gives its folders, and the ones the
// README's icacls makes, as security descriptor strings.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <string>

#include "platform/windows/folder_check.h"

namespace windows {
namespace {

// untrusted_change for the descriptor `sddl`, the program running as `self`.
std::string change(const wchar_t* sddl, bool holds_file) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
  PSID self = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(L"S-1-5-21-9-9-9-1000", &self));
  std::string out = sd == nullptr ? "no descriptor" : untrusted_change(sd, self, holds_file);
  LocalFree(self);
  LocalFree(sd);
  return out;
}

TEST(FolderCheck, OnlyAdministratorsSystemAndTheUserMayChangeAFolderOnTheWay) {
  struct Case {
    const wchar_t* sddl;
    const char* ancestor;  // what an ancestor's check says: "" for nobody
    const char* holding;   // the same for the folder that holds the file
  };
  const Case cases[] = {
      // C:\ as Windows makes it: Authenticated Users may add folders only.
      {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
       L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)",
       "", "(add folders)"},
      // A folder an administrator made under C:\: it inherits Modify for them.
      {L"O:BAD:(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)",
       "(delete or rename it", "(delete or rename it"},
      // The README's icacls: inheritance off, only SYSTEM and Administrators.
      {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", "", ""},
      // Owned by an ordinary user, who may always change its ACL.
      {L"O:S-1-5-21-1-2-3-1001D:(A;;FA;;;SY)", ", its owner", ", its owner"},
      // Write for Everyone adds files and folders, and deletes nothing.
      {L"O:SYD:(A;;GW;;;WD)", "", "(add files, add folders)"},
      {L"O:SYD:(A;;WD;;;BU)", "(change its permissions)", "(change its permissions)"},
      {L"O:SYD:(A;;0x40;;;BU)", "(delete what is in it)", "(delete what is in it)"},
      // The user the program runs as, TrustedInstaller, rules for what is
      // made inside only: nobody else.
      {L"O:S-1-5-21-9-9-9-1000D:(A;;FA;;;S-1-5-21-9-9-9-1000)", "", ""},
      {L"O:SYD:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)", "", ""},
      {L"O:SYD:(A;OICIIO;FA;;;CO)(A;OICIIO;FA;;;BU)", "", ""},
  };
  for (const Case& c : cases) {
    for (const bool holds : {false, true}) {
      const std::string said = change(c.sddl, holds);
      const std::string expected = holds ? c.holding : c.ancestor;
      if (expected.empty()) {
        EXPECT_EQ(said, "") << testing::PrintToString(std::wstring(c.sddl)) << " holds the file " << holds;
      } else {
        EXPECT_NE(said.find(expected), std::string::npos)
            << testing::PrintToString(std::wstring(c.sddl)) << ": " << said << " | holds the file " << holds;
      }
    }
  }
}

// No DACL at all lets anyone do anything (an empty one lets nobody).
TEST(FolderCheck, AFolderWithoutAnAccessListIsAnyones) {
  SECURITY_DESCRIPTOR sd;
  ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
  PSID admins = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"BA", &admins));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, admins, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
  EXPECT_EQ(untrusted_change(&sd, nullptr, false), "anyone (it has no permissions list)");
  ACL empty;
  ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, &empty, FALSE));
  EXPECT_EQ(untrusted_change(&sd, nullptr, true), "");
  LocalFree(admins);
}

}  // namespace
}  // namespace windows
