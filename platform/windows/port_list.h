// Which of this computer's COM ports the PC's COM1 to COM4 are.
//
// Started from Explorer there is no command line to name a port, and a USB
// serial adapter is COM5 or above: with no port named, the PC's ports are
// the first four serial ports Windows lists, lowest number first, and a
// lone adapter on COM5 is the menu's COM1. Bluetooth serial ports
// (\Device\BthModem...) are left out: opening one can hang for seconds
// while Windows looks for the far device, and no fiscal printer is on one.
// With a port named, the ports not named are the computer's COM ports of
// their own number, as the command line reads.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/cli/options.h"

namespace windows {

// The COM ports the system lists (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM),
// in the order of their numbers, each with the device behind it; a number
// listed twice is one port, its devices given together.
struct ListedPort {
  std::string name;    // "COM3"
  std::string device;  // "\Device\Serial0"
};
std::vector<ListedPort> listed_ports();

// The number of a COM port's name (5 for "COM5", "\\.\COM5" or "com5"), 0
// for a name that is no COM port.
int com_number(const std::string& name);

// How many times the system's list of ports may have changed since the
// program's first call: HARDWARE\DEVICEMAP watched (RegNotifyChangeKeyValue),
// where SERIALCOMM is made and changed as adapters come and go. Stays 0
// where the key cannot be watched.
std::uint64_t listing_changes();

// Whether the command line leaves every port to its default: the menu's
// ports are then the listed ones.
bool none_named(const host::Options& options);

// The ports the menu's COM1 to COM4 are when no port is named: the first
// four of `listed` that are COM ports and not Bluetooth, lowest number
// first; empty names where there are fewer.
std::array<std::string, 4> menu_ports(std::vector<ListedPort> listed);

// The COM port the PC's port `index` (0 for COM1) opens when the command
// line leaves it to the default: a menu port when no port is named, else
// COM<index + 1>. Empty: there is none.
std::string default_port(const host::Options& options, int index);

// What --list-ports shows: each listed port, its device, and which of the
// menu's ports it is when no port is named (or why it is none).
std::string port_listing(const std::vector<ListedPort>& listed);

}  // namespace windows
