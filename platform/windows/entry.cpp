// The Windows PC's start: the process's own main. The start itself is the
// host core's (platform/host/start.h); what is Windows' is here: the DLL
// search, the window held open for the last words, its help (help.h), the
// port list and how a COM port is opened.
//
// platform/pc.h is not included here: it renames main for the program.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/cli/options.h"
#include "platform/host/cli/prefix.h"
#include "platform/host/com_ports.h"
#include "platform/host/start.h"
#include "platform/host/unattended.h"
#include "platform/windows/serial_port.h"
#include "platform/windows/capture_file.h"
#include "platform/windows/documents.h"
#include "platform/windows/help.h"
#include "platform/windows/last_words.h"
#include "platform/windows/port_list.h"
#include "platform/windows/utf8.h"
#include "platform/windows/edge.h"

int dos_main();

namespace {

int list_ports() {
  std::fputs(windows::port_listing(windows::listed_ports()).c_str(), stdout);
  return 0;
}

std::unique_ptr<host::HostLine> menu_port(int port) {
  return windows::com_line_following(
      [port] { return windows::menu_ports(windows::listed_ports())[static_cast<std::size_t>(port)]; },
      windows::listing_changes);
}

// What is Windows' in the start (platform/host/start.h).
struct Windows {
  using Edge = windows::WindowsEdge;

  windows::CaptureFile capture;  // the reading's file, with nobody at the keyboard

  std::string usage() { return windows::usage(); }
  // A mistake in the options was said on standard error.
  void answered(int code) {
    if (code != 0) windows::said_last();
  }
  int list_ports() { return ::list_ports(); }
  std::optional<std::string> cannot_start() { return std::nullopt; }
  host::DeviceSource devices(const host::Options& options) {
    return {.open = [](const std::string& name, std::string& why) { return windows::open_com_line(name, why); },
            .later = [](const std::string& name) { return windows::com_line_when_turned_on(name); },
            // With no port named, a menu port is whichever port the list
            // gives when it opens: an adapter plugged in after the start
            // is found by the next detection.
            .following = windows::none_named(options) ? menu_port : nullptr,
            .default_device = [&options](int port) { return windows::default_port(options, port); },
            .identity = nullptr};
  }
  void before_start() {}
  void say(const std::string& line) { windows::say_last(line); }

  // A reading with nobody at the keyboard needs no console: a window that
  // Windows opened for this program alone where nobody may be looking (a
  // scheduled task's) goes at once. One that a person opened (a shortcut,
  // Explorer) stays: it shows the reading's lines, and at the end it waits
  // for a key so that the outcome can be read (last_words.h).
  void unattended() {
    if (windows::console_of_its_own() && !windows::attended()) FreeConsole();
  }
  host::Unattended::Host unattended_host() {
    DWORD mode = 0;
    return {.create_file = [this](const char* name) { return capture.create(name); },
            .write_error =
                [](std::string_view text) {
                  windows::write_error(text);
                  windows::said_last();
                },
            .error_is_terminal = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0,
            .refusal = windows::refusal,
            .check_file = [this](const char* name, std::string& kept, int& error) {
              return capture.check(name, kept, error);
            }};
  }
  std::string com1_default(const host::Options& options) { return windows::default_port(options, 0); }
};

static_assert(host::Os<Windows>);

// Windows 7 has SetDefaultDllDirectories only with update KB2533623 (which
// its later updates include): the call is looked up rather than imported,
// so that a Windows 7 without it is told why the program does not run,
// where an import would stop the loader with a message naming no cause.
bool dlls_from_the_system_only() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  FARPROC f = kernel32 == nullptr ? nullptr : GetProcAddress(kernel32, "SetDefaultDllDirectories");
  return f != nullptr &&
         reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(f))(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The program does not run where it cannot keep the DLLs to the system
// folder; said in a window held open for it.
int cannot_keep_dlls_to_the_system() {
  windows::hold_window_at_exit();
  windows::say_last(host::prefixed(
      "this Windows cannot keep the DLLs a program loads to its system folder "
      "(SetDefaultDllDirectories: on Windows 7, update KB2533623); install the update from "
      "Windows Update, then start leitmemf again"));
  return 1;
}

}  // namespace

// The command line as Windows keeps it, in UTF-16, so that any name
// (leituração_日本.txt) reaches the program whatever the ANSI code page; the
// program's strings are UTF-8, and every name is widened again as UTF-8
// where a file is opened.
int wmain(int argc, wchar_t** argv) {
  // A DLL loaded at run time comes from the system directory only, never
  // from beside the exe or the working directory (Downloads, a USB stick).
  if (!dlls_from_the_system_only()) return cannot_keep_dlls_to_the_system();
  windows::hold_window_at_exit();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(windows::narrow(argv[i]));
  if (!arguments.empty() && arguments.front() == "--documents") {
    arguments.erase(arguments.begin());
    if (std::string why; !windows::enter_documents(why)) {
      windows::say_last(host::prefixed(why));
      return 1;
    }
  }
  Windows os;
  return host::start(arguments, os, dos_main);
}
