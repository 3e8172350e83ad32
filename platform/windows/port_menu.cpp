/*
 * Chooses which of the computer's serial ports stand for the PC's COM1 to COM4. listed_ports reads
 * them from the registry, menu_ports filters that list down to four names, default_port picks one
 * of these by index, and port_listing runs the same selection to tell the user how each port
 * fared.
 */
#include "platform/windows/port_menu.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/windows/com_line.h"

namespace windows {
namespace {

bool bluetooth(const ListedPort& port) { return port.device.rfind("\\Device\\BthModem", 0) == 0; }

}  // namespace

std::vector<ListedPort> listed_ports() {
  std::vector<ListedPort> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return ports;
  for (DWORD i = 0;; ++i) {
    char value[256];
    DWORD value_size = sizeof value;
    char data[256];
    // One byte is held back for the terminator added below, as registry strings may be stored
    // without one.
    DWORD data_size = sizeof data - 1;
    DWORD type = 0;
    const LONG r = RegEnumValueA(key, i, value, &value_size, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data), &data_size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    // A value that is no string or does not fit is passed over, and the index still moves on.
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_size] = '\0';
    ports.push_back({data, std::string(value, value_size)});
  }
  RegCloseKey(key);
  std::stable_sort(ports.begin(), ports.end(),
                   [](const ListedPort& a, const ListedPort& b) { return com_number(a.name) < com_number(b.name); });
  return ports;
}

int com_number(const std::string& name) {
  const std::wstring path = com_path(name);
  // Drops the seven characters of \\.\COM, so \\.\COM5 leaves 5.
  return path.empty() ? 0 : std::stoi(path.substr(7));
}

std::array<std::string, 4> menu_ports(std::vector<ListedPort> listed) {
  // Filtering comes before the cut to four, so a Bluetooth port takes no place: COM3 (Bluetooth),
  // COM5 and COM7 give COM5, COM7 and two empty names.
  std::erase_if(listed, [](const ListedPort& p) { return com_number(p.name) == 0 || bluetooth(p); });
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedPort& a, const ListedPort& b) { return com_number(a.name) < com_number(b.name); });
  std::array<std::string, 4> menu;
  for (std::size_t i = 0; i < menu.size() && i < listed.size(); ++i)
    menu[i] = "COM" + std::to_string(com_number(listed[i].name));
  return menu;
}

std::string default_port(const host::Options& options, int index) {
  const bool none_named = std::all_of(options.ports.begin(), options.ports.end(), [](const host::PortChoice& c) {
    return c.kind == host::PortChoice::Kind::kDefault;
  });
  // A single named port turns the menu off for all: index 2 is then COM3, listed or not.
  if (!none_named) return "COM" + std::to_string(index + 1);
  // `index` must be 0 to 3, as the array access is unchecked.
  return menu_ports(listed_ports())[static_cast<std::size_t>(index)];
}

std::string port_listing(const std::vector<ListedPort>& listed) {
  if (listed.empty()) return "No COM ports found.\n";
  const std::array<std::string, 4> menu = menu_ports(listed);
  std::string text;
  for (const ListedPort& p : listed) {
    const int number = com_number(p.name);
    const auto in_menu = std::find(menu.begin(), menu.end(), "COM" + std::to_string(number));
    // The tests run in order, so the reason given is the first that applies; a port second in the
    // menu has offset 1 and shows as COM2.
    const std::string as = number == 0          ? "not a COM name: not in the menu"
                           : bluetooth(p)       ? "Bluetooth: not in the menu"
                           : in_menu != menu.end() ? "the menu's COM" + std::to_string(in_menu - menu.begin() + 1)
                                                   : "not in the menu (four come first)";
    char line[512];
    std::snprintf(line, sizeof line, "%-6s %-24s %s\n", p.name.c_str(), p.device.c_str(), as.c_str());
    text += line;
  }
  return text;
}

}  // namespace windows
