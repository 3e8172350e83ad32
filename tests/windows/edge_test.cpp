// The Windows edge's pieces that need no console: keys, CP850, the DCB from
// the UART's settings, COM names, child programs and the fallback editor.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/windows/com_line.h"
#include "platform/windows/console_screen.h"
#include "platform/windows/cp850.h"
#include "platform/windows/create_file.h"
#include "platform/windows/keys.h"
#include "platform/windows/shell.h"

namespace windows {
namespace {

KEY_EVENT_RECORD key(WORD vk, wchar_t c, DWORD state = 0, BOOL down = TRUE, WORD repeat = 1) {
  KEY_EVENT_RECORD k{};
  k.bKeyDown = down;
  k.wRepeatCount = repeat;
  k.wVirtualKeyCode = vk;
  k.uChar.UnicodeChar = c;
  k.dwControlKeyState = state;
  return k;
}

std::vector<std::uint8_t> codes(const KEY_EVENT_RECORD& k) {
  static const Cp850 cp850;
  std::vector<std::uint8_t> out;
  translate_key(k, cp850, out);
  return out;
}

using Codes = std::vector<std::uint8_t>;

TEST(Keys, ExtendedKeysAreZeroAndTheirPcScanCode) {
  struct Case {
    WORD vk;
    std::uint8_t scan;
  };
  const Case cases[] = {
      {VK_UP, 0x48},    {VK_DOWN, 0x50}, {VK_LEFT, 0x4B},   {VK_RIGHT, 0x4D}, {VK_HOME, 0x47},
      {VK_END, 0x4F},   {VK_PRIOR, 0x49}, {VK_NEXT, 0x51},  {VK_INSERT, 0x52}, {VK_DELETE, 0x53},
      {VK_F1, 0x3B},    {VK_F5, 0x3F},   {VK_F10, 0x44},    {VK_F11, 0x85},   {VK_F12, 0x86},
  };
  for (const Case& c : cases) {
    // Enhanced or not (the grey keys or the keypad's), with whatever character.
    EXPECT_EQ(codes(key(c.vk, 0, ENHANCED_KEY)), (Codes{0, c.scan})) << c.vk;
    EXPECT_EQ(codes(key(c.vk, 0)), (Codes{0, c.scan})) << c.vk;
  }
}

TEST(Keys, EscapeByItsVirtualKeyEvenWithCharacterZero) {
  EXPECT_EQ(codes(key(VK_ESCAPE, 0)), Codes{27});
  EXPECT_EQ(codes(key(VK_ESCAPE, 27)), Codes{27});
}

TEST(Keys, ControlKeysAndCharacters) {
  EXPECT_EQ(codes(key('C', 3, LEFT_CTRL_PRESSED)), Codes{3});  // Ctrl-C is a key
  EXPECT_EQ(codes(key(VK_CANCEL, 0, LEFT_CTRL_PRESSED)), Codes{3});  // Ctrl-Break
  EXPECT_EQ(codes(key(VK_RETURN, 13)), Codes{13});
  EXPECT_EQ(codes(key(VK_BACK, 8)), Codes{8});
  EXPECT_EQ(codes(key(VK_TAB, 9)), Codes{9});
  EXPECT_EQ(codes(key(VK_TAB, 9, SHIFT_PRESSED)), (Codes{0, 0x0F}));
  EXPECT_EQ(codes(key('1', L'1')), Codes{'1'});
  EXPECT_EQ(codes(key('D', L'd')), Codes{'d'});
  EXPECT_EQ(codes(key(0, L'ã')), Codes{0xC6});  // CP850
  // Num Lock on: the keypad's 8 is a digit, not Up.
  EXPECT_EQ(codes(key(VK_UP, L'8')), Codes{'8'});
}

TEST(Keys, NothingForKeysUpModifiersAloneAndCharactersCp850Lacks) {
  EXPECT_TRUE(codes(key(VK_UP, 0, 0, FALSE)).empty());
  EXPECT_TRUE(codes(key(VK_SHIFT, 0, SHIFT_PRESSED)).empty());
  EXPECT_TRUE(codes(key(VK_CONTROL, 0, LEFT_CTRL_PRESSED)).empty());
  EXPECT_TRUE(codes(key(0, L'€')).empty());
}

TEST(Keys, ARepeatedKeyGivesItsCodesEachTime) {
  EXPECT_EQ(codes(key(VK_DOWN, 0, 0, TRUE, 3)), (Codes{0, 0x50, 0, 0x50, 0, 0x50}));
  EXPECT_EQ(codes(key('7', L'7', 0, TRUE, 2)), (Codes{'7', '7'}));
}

TEST(Keys, AltWithAKeyIsThePcsAltCode) {
  struct Case {
    WORD vk;
    wchar_t c;
    DWORD state;
    std::uint8_t alt;
  };
  const Case cases[] = {
      {'1', L'1', LEFT_ALT_PRESSED, 0x78},
      {'0', L'0', LEFT_ALT_PRESSED, 0x81},
      {'X', L'x', LEFT_ALT_PRESSED, 0x2D},
      {'X', 0, LEFT_ALT_PRESSED, 0x2D},  // whatever character the console gives
      {'Q', L'q', RIGHT_ALT_PRESSED, 0x10},  // right Alt without Ctrl is Alt
      {'M', L'M', LEFT_ALT_PRESSED | SHIFT_PRESSED, 0x32},
      {'2', L'@', LEFT_ALT_PRESSED | SHIFT_PRESSED, 0x79},  // Alt+Shift+2 is Alt+2
      {'S', L's', LEFT_ALT_PRESSED | LEFT_CTRL_PRESSED, 0x1F},  // Ctrl with left Alt is no AltGr
      {VK_OEM_MINUS, L'-', LEFT_ALT_PRESSED, 0x82},
      {VK_OEM_PLUS, L'=', LEFT_ALT_PRESSED, 0x83},
      {VK_OEM_PLUS, L'+', LEFT_ALT_PRESSED | SHIFT_PRESSED, 0x83},
  };
  for (const Case& c : cases) EXPECT_EQ(codes(key(c.vk, c.c, c.state)), (Codes{0, c.alt})) << c.vk;
}

TEST(Keys, AltGrTypesItsCharacter) {
  // AltGr is right Alt with (left) Ctrl: the layout's character, no Alt code.
  EXPECT_EQ(codes(key('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)), Codes{'@'});
  EXPECT_EQ(codes(key('2', L'\u00B2', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED)), Codes{0xFD});  // CP850 superscript two
  EXPECT_TRUE(codes(key('1', 0, RIGHT_ALT_PRESSED | RIGHT_CTRL_PRESSED)).empty());
}

TEST(Keys, AltWithOtherKeys) {
  EXPECT_EQ(codes(key(VK_SPACE, L' ', LEFT_ALT_PRESSED)), Codes{' '});  // the PC's Alt+Space is a space
  // Punctuation keys the PC has no Alt code for: nothing (Alt+] is no ESC).
  EXPECT_TRUE(codes(key(VK_OEM_6, L']', LEFT_ALT_PRESSED)).empty());
  EXPECT_TRUE(codes(key(VK_OEM_COMMA, L',', LEFT_ALT_PRESSED)).empty());
  EXPECT_TRUE(codes(key(VK_OEM_2, 0, LEFT_ALT_PRESSED)).empty());
  EXPECT_EQ(codes(key(VK_F4, 0, LEFT_ALT_PRESSED)), (Codes{0, 0x3E}));
  EXPECT_EQ(codes(key(VK_UP, 0, LEFT_ALT_PRESSED | ENHANCED_KEY)), (Codes{0, 0x48}));  // the grey arrows
  EXPECT_TRUE(codes(key(VK_MENU, 0, LEFT_ALT_PRESSED)).empty());
  EXPECT_TRUE(codes(key(VK_MENU, 0, 0, FALSE)).empty());  // Alt pressed and let go alone
}

TEST(Keys, AltAndTheKeypadComposeACharacterGivenAsAltGoesUp) {
  // Alt+0227 with Num Lock on, then with it off: the keypad's keys give
  // nothing; the character comes with Alt's key-up.
  for (int vk : {VK_NUMPAD0, VK_NUMPAD2, VK_NUMPAD7, VK_INSERT, VK_DOWN, VK_HOME, VK_CLEAR})
    EXPECT_TRUE(codes(key(static_cast<WORD>(vk), 0, LEFT_ALT_PRESSED)).empty()) << vk;
  EXPECT_EQ(codes(key(VK_MENU, L'ã', 0, FALSE)), Codes{0xC6});
  EXPECT_EQ(codes(key(VK_MENU, L'1', 0, FALSE)), Codes{'1'});
  // Other keys going up give nothing, whatever their character.
  EXPECT_TRUE(codes(key('1', L'1', 0, FALSE)).empty());
}

TEST(Cp850, GlyphsFromTheSystemsCodePageWithControlCodesBlank) {
  const Cp850 cp850;
  EXPECT_EQ(cp850.glyph(0xC6), L'ã');
  EXPECT_EQ(cp850.glyph(0xDB), L'\u2588');  // full block
  EXPECT_EQ(cp850.glyph(0xDF), L'\u2580');  // upper half block
  EXPECT_EQ(cp850.glyph(0xC4), L'\u2500');
  EXPECT_EQ(cp850.glyph('A'), L'A');
  for (int b = 0; b < 0x20; ++b) EXPECT_EQ(cp850.glyph(static_cast<std::uint8_t>(b)), L' ') << b;
  EXPECT_EQ(cp850.glyph(0x7F), L' ');
  for (int b = 0x20; b < 0x100; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    if (cp850.glyph(byte) == L' ') continue;
    EXPECT_EQ(cp850.byte_of(cp850.glyph(byte)), byte) << b;
  }
}

TEST(ConsoleAttribute, ThePcsBitsButBlink) {
  EXPECT_EQ(console_attribute(0x1F), FOREGROUND_BLUE | FOREGROUND_GREEN | FOREGROUND_RED |
                                         FOREGROUND_INTENSITY | BACKGROUND_BLUE);
  EXPECT_EQ(console_attribute(0x4E), BACKGROUND_RED | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY);
  EXPECT_EQ(console_attribute(0x9F), console_attribute(0x1F));
}

TEST(ComPath, EveryComNameInTheFormAllTake) {
  EXPECT_EQ(com_path("COM1"), L"\\\\.\\COM1");
  EXPECT_EQ(com_path("com5"), L"\\\\.\\COM5");
  EXPECT_EQ(com_path("COM10"), L"\\\\.\\COM10");
  EXPECT_EQ(com_path("COM256"), L"\\\\.\\COM256");
  EXPECT_EQ(com_path("\\\\.\\COM12"), L"\\\\.\\COM12");
  for (const char* bad : {"COM", "COM0", "COM01", "COM257", "COM1x", "LPT1", "/dev/ttyUSB0", ""})
    EXPECT_EQ(com_path(bad), L"") << bad;
}

TEST(Dcb, FromTheUartsSettings) {
  DCB base{};
  base.fOutxCtsFlow = TRUE;
  base.fOutX = TRUE;
  base.XonChar = 0x11;
  DCB d = to_dcb({9600, 8, 'N', 1}, true, false, base);
  EXPECT_EQ(d.BaudRate, 9600u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  EXPECT_FALSE(d.fParity);
  EXPECT_TRUE(d.fBinary);
  EXPECT_FALSE(d.fOutxCtsFlow);  // the program's flow control, not the driver's
  EXPECT_FALSE(d.fOutX);
  EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  EXPECT_EQ(d.XonChar, 0x11);  // what the DCB had stays

  d = to_dcb({1200, 7, 'E', 2}, false, true, base);
  EXPECT_EQ(d.BaudRate, 1200u);
  EXPECT_EQ(d.ByteSize, 7);
  EXPECT_EQ(d.Parity, EVENPARITY);
  EXPECT_TRUE(d.fParity);
  EXPECT_EQ(d.StopBits, TWOSTOPBITS);
  EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));

  EXPECT_EQ(to_dcb({110, 5, 'O', 2}, false, false, base).StopBits, ONE5STOPBITS);
  EXPECT_EQ(to_dcb({9600, 8, 'O', 1}, false, false, base).Parity, ODDPARITY);
  EXPECT_EQ(to_dcb({9600, 8, 'M', 1}, false, false, base).Parity, MARKPARITY);
  EXPECT_EQ(to_dcb({9600, 8, 'S', 1}, false, false, base).Parity, SPACEPARITY);
}

TEST(ComLine, APortThatIsNotThereIsOneLineNamingIt) {
  std::string error;
  EXPECT_EQ(ComLine::open("COM0", error), nullptr);
  EXPECT_EQ(error, "COM0: not a COM port name (COM1, COM2, ...)");
  error.clear();
  // The sandbox links every COM port it maps to nothing to /dev/null.
  EXPECT_EQ(ComLine::open("COM200", error), nullptr);
  EXPECT_EQ(error, "COM200: not a serial port");
}

int run(const char* command) {
  Child child(command);
  while (!child.done()) WaitForSingleObject(child.handle(), INFINITE);
  return child.status();
}

TEST(Child, ItsExitCodeAndMinusOneWhenNothingCouldStart) {
  EXPECT_EQ(run("exit 0"), 0);
  EXPECT_EQ(run("exit 3"), 3);
  EXPECT_EQ(run("no-such-program-anywhere"), -1);
}

std::wstring temp_file(const wchar_t* name) {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  return std::wstring(dir, n) + name;
}

std::string read_all(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EditCommand, WithoutEditTheFileOpensInEditorAndTheProgramWaits) {
  ASSERT_FALSE(EditCommand::on_path(L"edit")) << "this system has an edit command";
  const std::wstring marker = temp_file(L"leitmemf-edit-test.txt");
  const std::wstring editor = temp_file(L"leitmemf-editor.cmd");
  DeleteFileW(marker.c_str());
  {
    std::ofstream script(std::filesystem::path(editor), std::ios::binary);
    // Slow enough that a program not waiting would see no marker yet.
    script << "@echo off\r\nping -n 2 127.0.0.1 >nul\r\necho %*> \"" << std::string(marker.begin(), marker.end())
           << "\"\r\nexit /b 4\r\n";
  }
  SetEnvironmentVariableW(L"VISUAL", nullptr);
  SetEnvironmentVariableW(L"EDITOR", editor.c_str());
  {
    EditCommand edit;
    ASSERT_FALSE(edit.directory().empty());
    EXPECT_TRUE(EditCommand::on_path(L"edit"));
    EXPECT_EQ(run("edit leitmemf.txt"), 4);
    EXPECT_EQ(read_all(marker), "leitmemf.txt\r\n");
    // %VISUAL% goes before %EDITOR%.
    SetEnvironmentVariableW(L"VISUAL", L"exit /b 6 &");
    EXPECT_EQ(run("edit leitmemf.txt"), 6);
    SetEnvironmentVariableW(L"VISUAL", nullptr);
    // No editor at all and no notepad: nothing could start.
    SetEnvironmentVariableW(L"EDITOR", L"no-such-editor-anywhere");
    EXPECT_EQ(run("edit leitmemf.txt"), -1);
    const std::wstring dir = edit.directory();
    edit.remove();
    EXPECT_EQ(GetFileAttributesW(dir.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  SetEnvironmentVariableW(L"EDITOR", nullptr);
  DeleteFileW(marker.c_str());
  DeleteFileW(editor.c_str());
}

TEST(CreateFile, ARegularFileIsEmptiedAndAnythingElseLeftAlone) {
  const std::wstring wide = temp_file(L"leitmemf-create-test.txt");
  const std::string name(wide.begin(), wide.end());
  {
    std::ofstream old(std::filesystem::path(wide), std::ios::binary);
    old << "an earlier reading";
  }
  std::FILE* f = create_regular(name.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(read_all(wide), "new");
  DeleteFileW(wide.c_str());

  const std::wstring dir = temp_file(L"leitmemf-create-dir");
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  EXPECT_EQ(create_regular(std::string(dir.begin(), dir.end()).c_str()), nullptr);
  RemoveDirectoryW(dir.c_str());
  // A device name is a device in every folder.
  EXPECT_EQ(create_regular("NUL"), nullptr);
}

}  // namespace
}  // namespace windows
