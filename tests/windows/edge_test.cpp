// The Windows edge's pieces that need no console: keys, CP850, the DCB from
// the UART's settings, COM names, child programs and the editor, the wait
// timer, creating the capture file.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <winioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/cp850.h"
#include "platform/windows/serial_port.h"
#include "platform/windows/screen_buffer.h"
#include "platform/windows/capture_file.h"
#include "platform/windows/keys.h"
#include "platform/windows/child.h"
#include "platform/windows/help.h"
#include "platform/windows/wait_timer.h"

namespace windows {
namespace {

using host::Cp850;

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

// The table is the system's code page 850, byte for byte.
TEST(Cp850, EveryByteIsTheSystemsCodePage) {
  const Cp850 cp850;
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;
    const char in = static_cast<char>(b);
    wchar_t out = 0;
    // MB_ERR_INVALID_CHARS: a byte the code page lacks fails instead of
    // becoming a default character.
    ASSERT_EQ(MultiByteToWideChar(850, MB_ERR_INVALID_CHARS, &in, 1, &out, 1), 1) << b;
    EXPECT_EQ(cp850.glyph(static_cast<std::uint8_t>(b)), out) << b;
  }
}

// The help names this computer's COM ports and Windows' options, among the
// lines every host shares, and nothing of Linux.
TEST(Help, ItsLinesAmongTheSharedOnes) {
  const std::string text = usage();
  for (const char* line : {"PORT is a COM port of this computer (COM5, COM12)", "  --documents ",
                           "  --no-default-ports    ports not named above are absent\n", "%VISUAL%, %EDITOR% or Notepad",
                           "  5  no printer was detected on the port"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  for (const char* other : {"/dev/", "DEVICE", "$VISUAL"}) EXPECT_EQ(text.find(other), std::string::npos) << other;
  EXPECT_TRUE(text.starts_with("Usage: leitmemf [OPTION]...\n")) << text;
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
  EXPECT_EQ(open_com_line("COM0", error), nullptr);
  EXPECT_EQ(error, "COM0: not a COM port name (COM1, COM2, ...)");
  error.clear();
  // The sandbox links every COM port it maps to nothing to /dev/null.
  EXPECT_EQ(open_com_line("COM200", error), nullptr);
  EXPECT_EQ(error, "COM200: not a serial port");
}

int wait_for(Child& child) {
  while (!child.done()) WaitForSingleObject(child.handle(), INFINITE);
  return child.status();
}
int run(const std::optional<Launch>& launch) {
  Child child(launch);
  return wait_for(child);
}
// As the edge starts the PC's command.
int run(const char* command) {
  Child child(command);
  return wait_for(child);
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

void write_file(const std::wstring& path, const std::string& text) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out << text;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string narrow(const std::wstring& w) { return std::filesystem::path(w).string(); }

std::vector<std::wstring> reference_split(const std::wstring& line) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> words(argv, argv + n);
  LocalFree(argv);
  return words;
}

TEST(SplitCommandLine, AsCommandLineToArgvW) {
  for (const wchar_t* line : {
           L"notepad", L"vim -n", L"\"C:\\My Editor\\ed.exe\" --wait", L"C:\\tools\\ed.exe  a\t b",
           L"ed \"a b\" c", L"ed a\\\\b \\\"c\\\"", L"ed \"a\\\\\" b", L"ed \"a\\\"b\" c", L"ed a\\\\\\\"b",
           L"ed \"\"", L"ed \"a\"\"b\" c", L"ed \"\"\"a\"\"\" b", L"ed a\"b c\"d e", L"\"C:\\x\"y z",
           L"ed & calc", L"ed a^b %PATH%", L"ed trailing ", L"ed \"unclosed b",
       }) {
    EXPECT_EQ(split_command_line(line), reference_split(line)) << narrow(line);
  }
}

// A scratch directory with a space in its name, removed with what it holds.
class Scratch {
 public:
  explicit Scratch(const wchar_t* name) : dir_(temp_file(name)) {
    std::filesystem::remove_all(std::filesystem::path(dir_));
    std::filesystem::create_directories(std::filesystem::path(dir_));
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(dir_), ignored);
  }
  std::wstring operator/(const wchar_t* name) const { return dir_ + L"\\" + name; }
  const std::wstring& dir() const { return dir_; }

 private:
  std::wstring dir_;
};

// The environment a test sets, given back as it was.
class Environment {
 public:
  Environment() {
    for (const wchar_t* name : {L"PATH", L"PATHEXT", L"VISUAL", L"EDITOR", L"ComSpec"}) {
      wchar_t value[32768];
      const DWORD n = GetEnvironmentVariableW(name, value, 32768);
      saved_.emplace_back(name, n == 0 ? std::optional<std::wstring>() : std::wstring(value, n));
    }
    GetCurrentDirectoryW(MAX_PATH, cwd_);
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    SetCurrentDirectoryW(cwd_);
  }
  static void set(const wchar_t* name, const std::wstring& value) { SetEnvironmentVariableW(name, value.c_str()); }
  static void unset(const wchar_t* name) { SetEnvironmentVariableW(name, nullptr); }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
  wchar_t cwd_[MAX_PATH] = {};
};

// A batch file that records its arguments in `log` and ends with `code`.
std::string recorder(const std::wstring& log, int code) {
  return "@echo off\r\necho %*>\"" + narrow(log) + "\"\r\nexit /b " + std::to_string(code) + "\r\n";
}

// The planted program, as a Windows path.
std::wstring planted_exe() {
  std::wstring p = std::filesystem::path(LEITMEMF_PLANTED).wstring();
  for (wchar_t& c : p) c = c == L'/' ? L'\\' : c;
  return p.front() == L'\\' ? L"Z:" + p : p;
}

TEST(FindProgram, OverThePathsAbsoluteEntriesOnlyInPathextOrder) {
  Environment env;
  Scratch bin(L"leitmemf find bin"), work(L"leitmemf find work");
  write_file(bin / L"tool.cmd", recorder(bin / L"log", 0));
  write_file(bin / L"both.bat", "");
  write_file(bin / L"both.exe", "");
  write_file(work / L"tool.bat", "");
  write_file(work / L"only-here.bat", "");
  ASSERT_TRUE(SetCurrentDirectoryW(work.dir().c_str()));
  // Empty, relative and drive-relative entries would all reach the working
  // directory.
  Environment::set(L"PATH", L";.;C:;\"" + bin.dir() + L"\";");
  Environment::set(L"PATHEXT", L".COM;.EXE;.BAT;.CMD;.VBS");
  EXPECT_EQ(find_program(L"tool"), bin / L"tool.cmd");
  EXPECT_EQ(find_program(L"only-here"), L"");
  EXPECT_EQ(find_program(L"both"), bin / L"both.exe");
  EXPECT_EQ(find_program(L"both.bat"), bin / L"both.bat");
  // A name with a directory is taken as written.
  EXPECT_EQ(find_program(bin / L"tool"), bin / L"tool.cmd");
  EXPECT_EQ(find_program(L".\\only-here"), work / L"only-here.bat");
  Environment::set(L"PATHEXT", L".BAT;.EXE");
  EXPECT_EQ(find_program(L"both"), bin / L"both.bat");
  EXPECT_EQ(find_program(L"no-such-program"), L"");
}

TEST(LaunchFor, AProgramItselfABatchFileThroughTheSystemsCmd) {
  const std::wstring exe = L"C:\\My Tools\\ed.exe";
  ASSERT_TRUE(launch_for(exe, {L"leitmemf.txt", L"a b", L"q\"x", L"t\\\\", L""}));
  const Launch l = *launch_for(exe, {L"leitmemf.txt", L"a b", L"q\"x", L"t\\", L""});
  EXPECT_EQ(l.application, exe);
  EXPECT_EQ(l.command_line, L"\"C:\\My Tools\\ed.exe\" leitmemf.txt \"a b\" \"q\\\"x\" t\\ \"\"");
  EXPECT_EQ(reference_split(l.command_line),
            (std::vector<std::wstring>{exe, L"leitmemf.txt", L"a b", L"q\"x", L"t\\", L""}));

  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  const std::optional<Launch> b = launch_for(L"C:\\x y\\ed.cmd", {L"leitmemf.txt", L"&", L"a b"});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->application, std::wstring(system) + L"\\cmd.exe");
  EXPECT_EQ(b->command_line, L"\"" + b->application + L"\" /d /v:off /s /c \"\"C:\\x y\\ed.cmd\" leitmemf.txt \"&\" \"a b\"\"");
  // What cmd.exe would expand, or a quote that would end the quoting.
  EXPECT_FALSE(launch_for(L"C:\\ed.bat", {L"%PATH%"}));
  EXPECT_FALSE(launch_for(L"C:\\ed.bat", {L"a\"&calc"}));
  EXPECT_FALSE(launch_for(L"C:\\ed.bat", {L"!x!"}));
  EXPECT_FALSE(launch_for(L"C:\\%x%\\ed.bat", {}));
  EXPECT_FALSE(launch_for(L"C:\\notes.txt", {}));
}

TEST(Child, ItsExitCodeAndMinusOneWhenNothingCouldStart) {
  Environment env;
  Scratch bin(L"leitmemf child bin");
  write_file(bin / L"three.bat", "@exit /b 3\r\n");
  write_file(bin / L"lost.bat", "@no-such-program-anywhere\r\n");
  Environment::set(L"PATH", bin.dir());
  EXPECT_EQ(run("three"), 3);
  EXPECT_EQ(run("lost"), -1);
  EXPECT_EQ(run("no-such-program-anywhere"), -1);
  EXPECT_EQ(run(std::optional<Launch>()), -1);
}

// What a double-clicked program's working directory may hold: an edit.bat,
// a notepad.bat, a cmd.exe (with %ComSpec% unset), an edit.exe. None runs.
struct Planted {
  explicit Planted(const Scratch& work) : work_(work) {
    for (const wchar_t* name : {L"edit.bat", L"notepad.bat", L"calc.bat"})
      write_file(work / name, "@echo ran>\"%~f0.ran\"\r\n");
    for (const wchar_t* name : {L"cmd.exe", L"edit.exe", L"notepad.exe"})
      EXPECT_TRUE(CopyFileW(planted_exe().c_str(), (work / name).c_str(), FALSE)) << narrow(work / name);
  }
  // The planted programs that ran.
  std::string ran() const {
    std::string out;
    for (const wchar_t* name : {L"edit.bat", L"notepad.bat", L"calc.bat", L"cmd.exe", L"edit.exe", L"notepad.exe"})
      if (exists(work_ / name + L".ran")) out += narrow(name) + " ";
    return out;
  }
  const Scratch& work_;
};

TEST(EditCommand, WithoutEditTheOperatorsEditorByItsFullPathNothingPlantedRuns) {
  Environment env;
  Scratch bin(L"leitmemf edit bin"), work(L"leitmemf edit work");
  const Planted planted(work);
  ASSERT_TRUE(SetCurrentDirectoryW(work.dir().c_str()));
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  Environment::set(L"PATH", L";.;" + std::wstring(system));
  Environment::unset(L"ComSpec");
  ASSERT_EQ(find_program(L"edit"), L"") << "this system has an edit command";

  // A path with spaces, quoted, and an option of its own.
  const std::wstring editor = bin / L"my editor.cmd";
  write_file(editor, recorder(bin / L"args", 4));
  Environment::unset(L"VISUAL");
  Environment::set(L"EDITOR", L"\"" + editor + L"\" --wait");
  EXPECT_EQ(run("edit leitmemf.txt"), 4);
  EXPECT_EQ(read_all(bin / L"args"), "--wait leitmemf.txt\r\n");
  EXPECT_EQ(planted.ran(), "");

  // %VISUAL% first; what cmd.exe would take as a second command is a word.
  write_file(bin / L"visual.cmd", recorder(bin / L"visual-args", 6));
  Environment::set(L"VISUAL", L"\"" + (bin / L"visual.cmd") + L"\" & calc");
  EXPECT_EQ(run("edit leitmemf.txt"), 6);
  EXPECT_EQ(read_all(bin / L"visual-args"), "\"&\" calc leitmemf.txt\r\n");
  EXPECT_EQ(planted.ran(), "");

  // A value that leads back to edit, or names a program that is not there,
  // is passed over.
  Environment::set(L"VISUAL", L"edit");
  EXPECT_EQ(run("edit leitmemf.txt"), 4);
  Environment::set(L"VISUAL", L"no-such-editor --x");
  EXPECT_EQ(run("edit leitmemf.txt"), 4);

  // Neither: the system's Notepad, by its full path.
  Environment::unset(L"VISUAL");
  Environment::unset(L"EDITOR");
  const std::optional<Launch> notepad = editor_for({L"leitmemf.txt"});
  ASSERT_TRUE(notepad);
  EXPECT_EQ(notepad->application, std::wstring(system) + L"\\notepad.exe");
  EXPECT_EQ(notepad->command_line, L"\"" + notepad->application + L"\" leitmemf.txt");
  EXPECT_EQ(planted.ran(), "");
}

TEST(EditCommand, ARealEditOnThePathWins) {
  Environment env;
  Scratch bin(L"leitmemf edit real");
  write_file(bin / L"edit.cmd", recorder(bin / L"args", 5));
  Environment::set(L"PATH", bin.dir());
  Environment::set(L"EDITOR", L"no-such-editor");
  EXPECT_EQ(run("edit leitmemf.txt"), 5);
  EXPECT_EQ(read_all(bin / L"args"), "leitmemf.txt\r\n");
}

// A DOS folder's EDIT.COM on the PATH (two bytes: no program Windows can
// start) is passed over for the operator's editor, as a missing edit is.
TEST(EditCommand, AnEditWindowsCannotStartGivesWayToTheOperatorsEditor) {
  Environment env;
  Scratch dos(L"leitmemf edit dos"), bin(L"leitmemf edit editor");
  write_file(dos / L"EDIT.COM", "\xeb\xfe");
  Environment::set(L"PATH", dos.dir());
  ASSERT_NE(find_program(L"edit"), L"") << "the DOS folder's EDIT.COM is not found";
  write_file(bin / L"editor.cmd", recorder(bin / L"args", 7));
  Environment::unset(L"VISUAL");
  Environment::set(L"EDITOR", L"\"" + (bin / L"editor.cmd") + L"\"");
  EXPECT_EQ(run("edit leitmemf.txt"), 7);
  EXPECT_EQ(read_all(bin / L"args"), "leitmemf.txt\r\n");
}

// A batch file editor whose line would hold a % is passed over, and said.
TEST(EditCommand, ABatchFileEditorThatCannotBeGivenItsLineIsSaid) {
  Environment env;
  Scratch bin(L"leitmemf edit percent");
  write_file(bin / L"editor.cmd", recorder(bin / L"args", 7));
  Environment::set(L"PATH", bin.dir());
  Environment::unset(L"VISUAL");
  Environment::set(L"EDITOR", L"\"" + (bin / L"editor.cmd") + L"\" --zoom=50%");
  testing::internal::CaptureStderr();
  const std::optional<Launch> launch = editor_for({L"leitmemf.txt"});
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(launch);
  EXPECT_NE(launch->application.find(L"notepad.exe"), std::wstring::npos);
  EXPECT_NE(said.find("leitmemf: %EDITOR% is passed over: a batch file's command line cannot hold % ! or \""),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("--zoom=50%"), std::string::npos) << said;
}

// A wait on the timer never ends before its deadline, and ends by the
// timer's own handle where there is one (the deadline is not the system's
// tick then).
TEST(WaitTimer, AWaitEndsAtItsDeadlineNotBefore) {
  WaitTimer timer;
  std::printf("wait timer: %s\n", timer.high_resolution() ? "high resolution" : "1 ms timer resolution");
  LARGE_INTEGER f, t0, t1;
  QueryPerformanceFrequency(&f);
  for (const std::int64_t us : {0LL, 1'000LL, 3'500LL, 100'000LL}) {
    QueryPerformanceCounter(&t0);
    const WaitTimer::Wait w = timer.arm(us);
    if (timer.high_resolution()) {
      ASSERT_NE(w.handle, nullptr);
      EXPECT_EQ(w.timeout_ms, INFINITE);
      EXPECT_EQ(WaitForSingleObject(w.handle, 5'000), WAIT_OBJECT_0) << us;
    } else {
      EXPECT_EQ(w.handle, nullptr);
      EXPECT_EQ(w.timeout_ms, static_cast<DWORD>((us + 999) / 1000));
      Sleep(w.timeout_ms);
    }
    QueryPerformanceCounter(&t1);
    EXPECT_GE((t1.QuadPart - t0.QuadPart) * 1'000'000 / f.QuadPart, us);
  }
  // A firing no wait took is not taken for the next deadline's.
  if (timer.high_resolution()) {
    const WaitTimer::Wait fired = timer.arm(0);
    Sleep(5);
    QueryPerformanceCounter(&t0);
    EXPECT_EQ(WaitForSingleObject(timer.arm(50'000).handle, 5'000), WAIT_OBJECT_0);
    QueryPerformanceCounter(&t1);
    EXPECT_GE((t1.QuadPart - t0.QuadPart) * 1'000'000 / f.QuadPart, 50'000);
    (void)fired;
  }
}

// Where the waits' own time-outs are the deadline (wine), a part of a
// millisecond is a whole one: a wait never ends before its deadline.
TEST(WaitTimer, TimeOutsAreRoundedUpToTheMillisecond) {
  WaitTimer timer(true);
  ASSERT_FALSE(timer.high_resolution());
  const struct {
    std::int64_t us;
    DWORD ms;
  } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {999, 1}, {1'000, 1}, {1'001, 2}, {3'500, 4}, {100'000, 100}};
  for (const auto& c : cases) {
    const WaitTimer::Wait w = timer.arm(c.us);
    EXPECT_EQ(w.handle, nullptr);
    EXPECT_EQ(w.timeout_ms, c.ms) << c.us << " us";
  }
}

// A deadline asked for again keeps the timer as it was set; any other
// deadline sets it anew, so that no wait ends at a firing meant for another.
TEST(WaitTimer, ADeadlineAskedForAgainEndsWhenItShould) {
  WaitTimer timer;
  if (!timer.high_resolution()) GTEST_SKIP() << "no high-resolution timer: the waits' own time-outs";
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  auto now = [&f] {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<std::int64_t>(t.QuadPart * 1'000'000 / f.QuadPart);
  };
  // Cut short by another handle, then the same deadline again: it ends at
  // the deadline, not before and not a whole wait later.
  std::int64_t t0 = now();
  const std::int64_t d1 = t0 + 40'000;
  EXPECT_EQ(WaitForSingleObject(timer.arm_until(d1, t0).handle, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(timer.arm_until(d1, now()).handle, 5'000), WAIT_OBJECT_0);
  EXPECT_GE(now(), d1);
  EXPECT_LT(now(), d1 + 30'000) << "the deadline asked for again was counted from the second ask";
  // Fired and not re-armed for a later deadline, the wait would end at once.
  t0 = now();
  const std::int64_t d2 = t0 + 30'000;
  EXPECT_EQ(WaitForSingleObject(timer.arm_until(d2, t0).handle, 5'000), WAIT_OBJECT_0);
  EXPECT_GE(now(), d2) << "a firing for the earlier deadline ended a later one";
  // A relative arm in between forgets the deadline: asked again, it is set
  // again.
  timer.arm(0);
  Sleep(2);
  t0 = now();
  EXPECT_EQ(WaitForSingleObject(timer.arm_until(d2 + 50'000, t0).handle, 5'000), WAIT_OBJECT_0);
  EXPECT_GE(now(), d2 + 50'000);
}

// The 1 ms resolution is asked for while the waits are short, and given
// back at the first long wait or one without a deadline, and at the end;
// each change once, as the system counts the raises of every process.
std::vector<std::pair<ULONG, bool>> resolution_calls;
LONG WINAPI fake_set_resolution(ULONG desired, BOOLEAN set, ULONG* current) {
  resolution_calls.emplace_back(desired, set != FALSE);
  *current = desired;
  return 0;
}

TEST(TimerResolution, RaisedOnlyWhileTheWaitsAreShort) {
  resolution_calls.clear();
  {
    TimerResolution resolution(fake_set_resolution);
    struct Step {
      std::int64_t us;  // -1: no deadline
      bool raised;
    };
    for (const Step step : {Step{-1, false}, Step{250'000, false}, Step{1'000, true}, Step{0, true},
                            Step{100'000, true}, Step{199'999, true}, Step{200'000, false}, Step{1'000, true},
                            Step{-1, false}, Step{-1, false}, Step{3'000, true}}) {
      resolution.before_wait(step.us);
      EXPECT_EQ(resolution.raised(), step.raised) << "a wait of " << step.us << " us";
    }
  }
  const std::vector<std::pair<ULONG, bool>> expected = {{10'000, true},  {10'000, false}, {10'000, true},
                                                        {10'000, false}, {10'000, true},  {10'000, false}};
  EXPECT_EQ(resolution_calls, expected);
}

// The earlier file is replaced, never written: its other name (a shop's
// hard-link backup) keeps what it held. Nothing else at the name is touched.
TEST(CreateFile, TheEarlierFileIsReplacedAndAnythingElseLeftAlone) {
  Scratch dir(L"leitmemf create");
  const std::wstring file = dir / L"leitmemf.txt", backup = dir / L"copia.txt";
  write_file(file, "an earlier reading");
  ASSERT_TRUE(CreateHardLinkW(backup.c_str(), file.c_str(), nullptr));
  CaptureFile capture;
  std::FILE* f = capture.create(narrow(file).c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(read_all(file), "new");
  EXPECT_EQ(read_all(backup), "an earlier reading");
  // Nothing but the two names is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(dir / L"")), {}), 2);

  const std::wstring folder = dir / L"folder";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  errno = 0;
  EXPECT_EQ(capture.create(narrow(folder).c_str()), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

// Names that are no file to write, refused before anything is opened: a
// device's (a COM port opened would raise DTR), no file name at all, a
// folder that is not there.
TEST(CreateFile, NamesThatAreNoFileAreRefusedUnopened) {
  Scratch dir(L"leitmemf names");
  const struct {
    std::string name;
    int error;
  } rows[] = {
      {"NUL", ENODEV},           {"con", ENODEV},           {"COM1", ENODEV},        {"LPT1", ENODEV},
      {"CONIN$", ENODEV},        {"\\\\.\\NUL", ENODEV}, {"nul.txt", ENODEV},     {"COM1 .log", ENODEV},
      {narrow(dir / L"AUX"), ENODEV}, {"\\\\?\\COM1", ENODEV},
      {"a*b.txt", EILSEQ},       {"a?.txt", EILSEQ},        {"", EILSEQ},            {"   ", EILSEQ},
      {"a.txt:stream", EILSEQ},  {"a|b", EILSEQ},
      {narrow(dir / L"missing\\leitmemf.txt"), ENOENT},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(refusal(row.name.c_str()), row.error) << "'" << row.name << "'";
    CaptureFile capture;
    errno = 0;
    EXPECT_EQ(capture.create(row.name.c_str()), nullptr) << row.name;
    EXPECT_EQ(errno, row.error) << row.name;
  }
  EXPECT_EQ(refusal(narrow(dir / L"leitmemf.txt").c_str()), 0);
  EXPECT_EQ(refusal(narrow(dir / L"NULL.txt").c_str()), 0) << "not a device's name";
}

// One writer at a time, and the message names the holder only when it
// knows it: another leitmemf while one writes; any other program (a
// spreadsheet) that holds the file after the reading, when the writer's
// mark has gone with the file's handle.
TEST(CreateFile, AnotherWriterFindsItHeldAndSaysByWhom) {
  Scratch dir(L"leitmemf held");
  const std::wstring wide = dir / L"leitmemf.txt";
  const std::string name = narrow(wide);
  CaptureFile first, second;
  std::FILE* f = first.create(name.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("the first reading", f);
  std::fflush(f);
  errno = 0;
  EXPECT_EQ(second.create(name.c_str()), nullptr);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(refusal(name.c_str()), EBUSY);
  // Another program may read it meanwhile, never write it.
  HANDLE reader = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  EXPECT_EQ(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(read_all(wide), "the first reading");
  std::string kept;
  int error = 0;
  EXPECT_TRUE(first.check(name.c_str(), kept, error)) << kept << " " << error;

  // A spreadsheet that opens the reading, shared with nobody.
  HANDLE other =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  for (CaptureFile* writer : {&first, &second}) {
    errno = 0;
    EXPECT_EQ(writer->create(name.c_str()), nullptr);
    EXPECT_EQ(errno, ETXTBSY) << "not another leitmemf";
  }
  CloseHandle(other);
  EXPECT_EQ(read_all(wide), "the first reading");
  std::FILE* again = first.create(name.c_str());
  ASSERT_NE(again, nullptr);
  std::fclose(again);
}

// Someone puts another file at the name after the reading was written (a
// file open here cannot be replaced: the reading is moved away first): the
// check says so and keeps the reading beside it; the other file is left
// as it is. A name still the file made passes.
TEST(CreateFile, ANameReplacedAfterTheReadingIsFoundAndTheReadingKept) {
  Scratch dir(L"leitmemf replaced");
  const std::wstring wide = dir / L"leitmemf.txt", theirs = dir / L"theirs.txt";
  const std::string name = narrow(wide);
  CaptureFile capture;
  std::string kept;
  int error = -1;
  std::FILE* f = capture.create(name.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("a reading", f);
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_TRUE(capture.check(name.c_str(), kept, error)) << kept << " " << error;
  EXPECT_TRUE(kept.empty());

  f = capture.create(name.c_str());
  ASSERT_NE(f, nullptr);
  std::fputs("the reading", f);
  ASSERT_EQ(std::fclose(f), 0);
  write_file(theirs, "someone else's");
  ASSERT_TRUE(MoveFileExW(wide.c_str(), (dir / L"away.txt").c_str(), 0));
  ASSERT_TRUE(MoveFileExW(theirs.c_str(), wide.c_str(), 0));
  EXPECT_FALSE(capture.check(name.c_str(), kept, error));
  ASSERT_FALSE(kept.empty()) << "error " << error;
  EXPECT_TRUE(kept.starts_with(narrow(dir / L"leitmemf-"))) << kept;
  EXPECT_TRUE(kept.ends_with(".txt")) << kept;
  EXPECT_EQ(read_all(std::filesystem::path(kept).wstring()), "the reading");
  EXPECT_EQ(read_all(wide), "someone else's");
  // Checked once: the next check has nothing to look at.
  EXPECT_TRUE(capture.check(name.c_str(), kept, error));
}

// A name surrogate stands for another file or folder; the others are the
// file itself under a filter (cloud placeholders, deduplicated and tiered
// files) and are written as files.
TEST(CreateFile, ReparsePointsRefusedOnlyWhenTheyNameAnother) {
  for (const DWORD tag : {0xA000000CU /* symbolic link */, 0xA0000003U /* junction, mount point */,
                          0xA000001DU /* WSL symbolic link */, 0xA0000019U /* global reparse */}) {
    EXPECT_TRUE(refused_reparse_tag(tag)) << std::hex << tag;
  }
  for (const DWORD tag : {0x9000001AU /* cloud placeholder */, 0x9000101AU, 0x9000F01AU, 0x80000021U /* OneDrive */,
                          0x80000013U /* deduplicated */, 0xC0000004U /* HSM */, 0x80000017U /* WOF */}) {
    EXPECT_FALSE(refused_reparse_tag(tag)) << std::hex << tag;
  }
}

// A junction: a folder whose reparse point names another.
bool make_junction(const std::wstring& at, const std::wstring& target) {
  if (!CreateDirectoryW(at.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target;
  std::vector<BYTE> buffer(8 + 8 + (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t));
  auto put16 = [&](std::size_t at16, std::size_t v) {
    buffer[at16] = static_cast<BYTE>(v & 0xFF);
    buffer[at16 + 1] = static_cast<BYTE>(v >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, buffer.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, target.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), target.c_str(),
              (target.size() + 1) * sizeof(wchar_t));
  DWORD n = 0;
  const bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  nullptr, 0, &n, nullptr);
  CloseHandle(h);
  return ok;
}

bool reparse_point(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Wine 8 makes neither: CreateSymbolicLinkW returns TRUE and makes nothing
// (as cmd's mklink, which calls it), and FSCTL_SET_REPARSE_POINT fails with
// ERROR_NOT_SUPPORTED (as mklink /J). A symbolic link of the Unix side in
// the prefix is followed by wine itself, even with
// FILE_FLAG_OPEN_REPARSE_POINT, and a program on it sees a plain file (a
// dangling one is created at its target): no Windows call can tell. There
// the test says what each attempt gave and is skipped.
TEST(CreateFile, ASymbolicLinkOrAJunctionAtTheNameIsLeftAlone) {
  Scratch dir(L"leitmemf reparse");
  const std::wstring other = dir / L"other.txt", link = dir / L"leitmemf.txt";
  write_file(other, "another file");
  const std::wstring folder = dir / L"folder";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  int made = 0;
  std::string attempts;
  const bool symlink_made =
      CreateSymbolicLinkW(link.c_str(), other.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
  attempts += symlink_made ? (reparse_point(link) ? "a symbolic link" : "CreateSymbolicLinkW: TRUE, and no link")
                           : "CreateSymbolicLinkW: error " + std::to_string(GetLastError());
  if (symlink_made && reparse_point(link)) {
    ++made;
    CaptureFile capture;
    std::FILE* f = capture.create(narrow(link).c_str());
    EXPECT_EQ(f, nullptr) << "a symbolic link was opened";
    if (f != nullptr) std::fclose(f);
    EXPECT_EQ(read_all(other), "another file");
    EXPECT_TRUE(reparse_point(link));
    DeleteFileW(link.c_str());
  }
  const bool junction_made = make_junction(link, folder);
  attempts += junction_made ? (reparse_point(link) ? "; a junction" : "; FSCTL_SET_REPARSE_POINT: done, and no junction")
                            : "; FSCTL_SET_REPARSE_POINT: error " + std::to_string(GetLastError());
  if (junction_made && reparse_point(link)) {
    ++made;
    CaptureFile capture;
    std::FILE* f = capture.create(narrow(link).c_str());
    EXPECT_EQ(f, nullptr) << "a junction was opened";
    if (f != nullptr) std::fclose(f);
    EXPECT_FALSE(exists(folder + L"\\leitmemf.txt"));
    EXPECT_TRUE(reparse_point(link));
  }
  RemoveDirectoryW(link.c_str());
  DeleteFileW(link.c_str());
  if (made < 2) GTEST_SKIP() << "this system made " << made << " of a symbolic link and a junction (" << attempts << ")";
}

}  // namespace
}  // namespace windows
