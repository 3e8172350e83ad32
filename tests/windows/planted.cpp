// A program planted where leitmemf.exe must never look (the working
// directory): when it runs, it leaves NAME.ran beside itself, NAME being its
// own file name, and ends with 99.
#include <windows.h>

int main() {
  wchar_t self[MAX_PATH + 8];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 98;
  lstrcatW(self, L".ran");
  HANDLE f = CreateFileW(self, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  return 99;
}
