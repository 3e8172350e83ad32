#include "platform/windows/port_list.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/windows/serial_port.h"

namespace windows {
namespace {

// A port two of whose devices are listed is Bluetooth if either is.
bool bluetooth(const ListedPort& port) { return port.device.find("\\Device\\BthModem") != std::string::npos; }

bool by_number(const ListedPort& a, const ListedPort& b) { return com_number(a.name) < com_number(b.name); }

// One entry a COM port, lowest number first: a port that two devices list
// under the same number (a driver installed twice, a virtual port pair's
// leftover) is one port, which opens as that name; its devices are given
// together. Names that are no COM port are kept as listed.
std::vector<ListedPort> one_a_port(std::vector<ListedPort> listed) {
  std::stable_sort(listed.begin(), listed.end(), by_number);
  std::vector<ListedPort> ports;
  for (ListedPort& p : listed) {
    const int number = com_number(p.name);
    if (number != 0 && !ports.empty() && com_number(ports.back().name) == number) {
      ports.back().device += ", " + p.device;
      continue;
    }
    if (number != 0) p.name = host::com_numbered(number);
    ports.push_back(std::move(p));
  }
  return ports;
}

// The system's device map watched for changes, from the first look on.
class ListingWatch {
 public:
  ListingWatch() {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    arm();
  }
  ~ListingWatch() {
    if (key_ != nullptr) RegCloseKey(key_);
    if (event_ != nullptr) CloseHandle(event_);
  }
  ListingWatch(const ListingWatch&) = delete;
  ListingWatch& operator=(const ListingWatch&) = delete;

  std::uint64_t changes() {
    if (armed_ && WaitForSingleObject(event_, 0) == WAIT_OBJECT_0) {
      ++changes_;
      arm();
    }
    return changes_;
  }

 private:
  // Each notification is asked for anew once it has come.
  void arm() {
    armed_ = event_ != nullptr && RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                                          event_, TRUE) == ERROR_SUCCESS;
  }
  HKEY key_ = nullptr;
  HANDLE event_ = nullptr;
  bool armed_ = false;
  std::uint64_t changes_ = 0;
};

}  // namespace

std::uint64_t listing_changes() {
  static ListingWatch watch;
  return watch.changes();
}

bool none_named(const host::Options& options) {
  return std::all_of(options.ports.begin(), options.ports.end(),
                     [](const host::PortChoice& c) { return c.kind == host::PortChoice::Kind::kDefault; });
}

std::vector<ListedPort> listed_ports() {
  std::vector<ListedPort> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return ports;
  for (DWORD i = 0;; ++i) {
    char value[256];
    DWORD value_size = sizeof value;
    char data[256];
    DWORD data_size = sizeof data - 1;
    DWORD type = 0;
    const LONG r = RegEnumValueA(key, i, value, &value_size, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data), &data_size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    data[data_size] = '\0';
    ports.push_back({data, std::string(value, value_size)});
  }
  RegCloseKey(key);
  return one_a_port(std::move(ports));
}

int com_number(const std::string& name) {
  const std::wstring path = com_path(name);
  return path.empty() ? 0 : std::stoi(path.substr(7));
}

std::array<std::string, 4> menu_ports(std::vector<ListedPort> listed) {
  listed = one_a_port(std::move(listed));
  std::erase_if(listed, [](const ListedPort& p) { return com_number(p.name) == 0 || bluetooth(p); });
  std::array<std::string, 4> menu;
  for (std::size_t i = 0; i < menu.size() && i < listed.size(); ++i)
    menu[i] = host::com_numbered(com_number(listed[i].name));
  return menu;
}

std::string default_port(const host::Options& options, int index) {
  if (!none_named(options)) return host::com_name(index);
  return menu_ports(listed_ports())[static_cast<std::size_t>(index)];
}

std::string port_listing(const std::vector<ListedPort>& listed) {
  if (listed.empty()) return host::kNoPortsListed;
  const std::array<std::string, 4> menu = menu_ports(listed);
  std::string text;
  for (const ListedPort& p : one_a_port(listed)) {
    const int number = com_number(p.name);
    const auto in_menu = std::find(menu.begin(), menu.end(), host::com_numbered(number));
    const int menu_port = static_cast<int>(in_menu - menu.begin());
    const std::string as = number == 0          ? "not a COM name: not in the menu"
                           : bluetooth(p)       ? "Bluetooth: not in the menu"
                           : in_menu != menu.end() ? "the menu's " + host::com_name(menu_port)
                                                   : "not in the menu (four come first)";
    char line[512];
    std::snprintf(line, sizeof line, "%-6s %-24s %s\n", p.name.c_str(), p.device.c_str(), as.c_str());
    text += line;
  }
  return text;
}

}  // namespace windows
