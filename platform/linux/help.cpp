/*
 * Supplies the Linux wording for the usage text that host::usage puts together.
 */
#include "platform/linux/help.h"

#include "platform/host/cli/options.h"

namespace linux_host {

std::string usage() {
  // Designated initialisers must stay in the order the struct declares them. Adjacent literals
  // join with nothing between, so each line brings its own indent and newline. The defaults repeat
  // what default_tty and DeviceOwners::why_not_free decide, so they change together.
  return host::usage({
      .ports = "  --com1 DEVICE ... --com4 DEVICE   (also --comN=DEVICE)\n"
               "        DEVICE is a serial device or pseudo-terminal (/dev/ttyUSB0,\n"
               "        /dev/pts/3), 'printer' for the built-in fiscal printer model,\n"
               "        or 'none' for no port at all.\n",
      .listing = "  --list-ports          lists the serial devices that could serve as\n"
                 "                        COM1 to COM4 here, and whether each can be\n"
                 "                        used or why not, and exits\n",
      .defaults = "Without an option, COM1 to COM4 are /dev/ttyS0 to /dev/ttyS3, each\n"
                  "present where it is a real UART that no session has as its terminal.\n"
                  "A device named on the command line that cannot be opened, or that is\n"
                  "the console or a session's terminal, stops the program before it starts.\n",
      .editor = "file opens in $VISUAL, $EDITOR or the system's default editor.\n",
  });
}

}  // namespace linux_host
