// The Windows PC's start: the process's own main. The start itself is the
// host core's (platform/host/start.h); what is Windows' is here: the DLL
// search, the window held open for the last words, the help, the port list
// and how a COM port is opened.
//
// platform/pc.h is not included here: it renames main for the program.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/cli/options.h"
#include "platform/host/com_ports.h"
#include "platform/host/start.h"
#include "platform/host/unattended.h"
#include "platform/windows/com_line.h"
#include "platform/windows/create_file.h"
#include "platform/windows/last_words.h"
#include "platform/windows/port_menu.h"
#include "platform/windows/windows_edge.h"

int dos_main();

namespace {

std::string usage() {
  return host::usage_intro() +
         "  --com1 PORT ... --com4 PORT   (also --comN=PORT)\n"
         "        PORT is a COM port of this computer (COM5, COM12), 'printer'\n"
         "        for the built-in fiscal printer model, or 'none' for no port.\n"
         "  --printer             the built-in fiscal printer on COM1, and no\n"
         "                        other port unless named (--com1 printer\n"
         "                        --no-default-ports)\n"
         "  --no-default-ports    ports not named above are absent\n"
         "  --list-ports          lists this computer's COM ports and exits\n"
         "  --help                shows this help and exits\n"
         "  --version             shows the version and exits\n"
         "\n"
         "Without a --comN option, COM1 to COM4 are the first four serial ports\n"
         "this computer lists, lowest number first, Bluetooth ports left out (a\n"
         "USB adapter on COM5 is COM1 when it is the only one); --list-ports\n"
         "shows which is which. With one, the ports not named are this computer's\n"
         "COM ports of the same number. Each is present where it can be opened. A\n"
         "port named on the command line that cannot be opened stops the program\n"
         "before it starts.\n"
         "The editor is the system's 'edit' command; where there is none, the\n"
         "file opens in %VISUAL%, %EDITOR% or Notepad. Programs are looked for\n"
         "in the PATH's full paths only, never in the current folder.\n" +
         host::unattended_usage();
}

int list_ports() {
  std::fputs(windows::port_listing(windows::listed_ports()).c_str(), stdout);
  return 0;
}

// What is Windows' in the start (platform/host/start.h).
struct Windows {
  using Edge = windows::WindowsEdge;
  using Watched = windows::ComLine;

  windows::CaptureFile capture;  // the reading's file, with nobody at the keyboard

  std::string usage() { return ::usage(); }
  // A mistake in the options was said on standard error.
  void answered(int code) {
    if (code != 0) windows::said_last();
  }
  int list_ports() { return ::list_ports(); }
  std::optional<std::string> cannot_start() { return std::nullopt; }
  host::DeviceSource<Watched> devices(const host::Options& options) {
    return {.open = [](const std::string& name, std::string& why) { return windows::ComLine::open(name, why); },
            .later = [](const std::string& name) { return windows::ComLine::when_turned_on(name); },
            .default_device = [&options](int port) { return windows::default_port(options, port); },
            .identity = nullptr};
  }
  void before_start() {}
  void say(const std::string& line) { windows::say_last(line); }

  // A reading with nobody at the keyboard needs no console: a window that
  // Windows opened for this program alone (a scheduled task's) goes at once.
  void unattended() {
    DWORD ids[2];
    if (GetConsoleProcessList(ids, 2) == 1) FreeConsole();
  }
  host::Unattended::Host unattended_host() {
    DWORD mode = 0;
    return {.create_file = [this](const char* name) { return capture.create(name); },
            .write_error =
                [](std::string_view text) {
                  std::fwrite(text.data(), 1, text.size(), stderr);
                  std::fflush(stderr);
                },
            .error_is_terminal = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0,
            .refusal = windows::refusal,
            .check_file = [this](const char* name, std::string& kept, int& error) {
              return capture.check(name, kept, error);
            }};
  }
  std::string com1_default(const host::Options& options) { return windows::default_port(options, 0); }
};

}  // namespace

int main(int argc, char** argv) {
  // A DLL loaded at run time comes from the system directory only, never
  // from beside the exe or the working directory (Downloads, a USB stick).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  windows::hold_window_at_exit();
  Windows os;
  return host::start(std::vector<std::string>(argv + 1, argv + argc), os, dos_main);
}
