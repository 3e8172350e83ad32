#include "platform/linux/port_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/host/cli/options.h"
#include "platform/linux/ports.h"

namespace linux_host {
namespace {

namespace fs = std::filesystem;

// ttyS10 after ttyS9: the name's letters, then its number.
std::tuple<std::string, unsigned long, std::string> order_of(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  if (digits == name.size() || name.size() - digits > 9) return {name, 0, name};
  return {name.substr(0, digits), std::stoul(name.substr(digits)), name};
}

// The by-id names udev gives, by the device they lead to.
std::map<fs::path, std::vector<fs::path>> by_id_names(const HostPaths& paths) {
  std::map<fs::path, std::vector<fs::path>> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(paths.dev) / "serial" / "by-id", ec)) {
    std::error_code resolve;
    const fs::path target = fs::canonical(entry.path(), resolve);
    if (!resolve) names[target].push_back(entry.path());
  }
  for (auto& [target, links] : names) std::sort(links.begin(), links.end());
  return names;
}

// Which COM port the tty is without options, if any.
std::string default_port_of(const std::string& name) {
  for (int i = 0; i < 4; ++i) {
    if (name == default_tty(i)) return host::com_name(i);
  }
  return {};
}

}  // namespace

std::string list_ports(const DeviceOwners& owners) {
  const HostPaths& paths = owners.paths();
  // Every tty with hardware behind it (the kernel's own terminals, virtual
  // consoles and pseudo-terminals have none), but of the 8250 driver's
  // ttyS<n> without a UART only the four that COM1 to COM4 would be.
  std::vector<std::string> ttys;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(paths.sys) / "class" / "tty", ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code has;
    if (!fs::exists(entry.path() / "device", has)) continue;
    if (name.starts_with("ttyS") && default_port_of(name).empty() && !owners.why_not_a_uart(name).empty()) continue;
    ttys.push_back(name);
  }
  std::sort(ttys.begin(), ttys.end(), [](const std::string& a, const std::string& b) { return order_of(a) < order_of(b); });

  const auto aliases = by_id_names(paths);
  std::string out;
  for (const std::string& name : ttys) {
    const fs::path device = fs::path(paths.dev) / name;
    std::string line;
    std::error_code resolve;
    const auto alias = aliases.find(fs::canonical(device, resolve));
    if (!resolve && alias != aliases.end()) {
      for (const fs::path& link : alias->second) line += link.string() + " -> ";
    }
    line += device.string();
    const std::string port = default_port_of(name);
    if (!port.empty()) line += " (" + port + " without options)";
    std::string why = owners.why_not_free(name);
    struct stat st {};
    if (why.empty() && ::access(device.c_str(), R_OK | W_OK) != 0) {
      why = ::stat(device.c_str(), &st) == 0 ? permission_denied(st.st_gid) : "permission denied";
    }
    out += line + ": " + (why.empty() ? std::string("usable") : "not usable: " + why) + "\n";
  }
  if (out.empty()) out = host::kNoPortsListed;
  return out;
}

}  // namespace linux_host
