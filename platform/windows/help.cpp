#include "platform/windows/help.h"

#include "platform/host/cli/options.h"

namespace windows {

std::string usage() {
  return host::usage({
      .ports = "  --com1 PORT ... --com4 PORT   (also --comN=PORT)\n"
               "        PORT is a COM port of this computer (COM5, COM12), 'printer'\n"
               "        for the built-in fiscal printer model, or 'none' for no port.\n",
      .listing = "  --list-ports          lists this computer's COM ports and exits\n"
                 "  --documents           (first on the line) reads into the Documents\n"
                 "                        folder of the user who starts it, as the\n"
                 "                        Start-menu shortcut does\n",
      .defaults = "Without a --comN option, COM1 to COM4 are the first four serial ports\n"
                  "this computer lists, lowest number first, Bluetooth ports left out (a\n"
                  "USB adapter on COM5 is COM1 when it is the only one); --list-ports\n"
                  "shows which is which. Each is the port the list gives when it opens: an\n"
                  "adapter plugged in after the start is found by the next detection. With\n"
                  "one, the ports not named are this computer's COM ports of the same\n"
                  "number, each present where it can be opened. A port named on the\n"
                  "command line that cannot be opened stops the program before it starts.\n",
      .editor = "file opens in %VISUAL%, %EDITOR% or Notepad. Programs are looked for\n"
                "in the PATH's full paths only, never in the current folder.\n",
  });
}

}  // namespace windows
