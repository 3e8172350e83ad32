#include "platform/linux/shell/edit_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace linux_host {
namespace {

// The provided `edit`, as a function run in a subshell of its own (nothing
// it sets stays behind). The editor variable runs as git and crontab run
// it: `sh -c "$editor \"\$@\""` with the files as the positional
// parameters. Its first word naming `edit` is passed over: that would be
// this again, or nothing at all. `command -v` searches the child's PATH,
// which holds absolute entries only.
constexpr std::string_view kFallback = R"(edit() (
  editor=${VISUAL:-${EDITOR:-}}
  # shellcheck disable=SC2086
  first=$(set -f; set -- $editor; printf '%s' "${1:-}")
  first=${first#[\"\']}
  first=${first%[\"\']}
  case "$first" in edit | */edit) editor= ;; esac
  if [ -n "$editor" ]; then
    /bin/sh -c "$editor \"\$@\"" "$editor" "$@"
    exit
  fi
  for candidate in editor nano vi; do
    found=$(command -v "$candidate") || continue
    case "$found" in /*) "$found" "$@"; exit ;; esac
  done
  echo "edit: no text editor found; set VISUAL or EDITOR" >&2
  exit 127
)
)";

// `text` as one word of the shell, quoted whole.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string default_path() {
  const std::size_t n = confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/usr/bin:/bin";
  std::string path(n, '\0');
  confstr(_CS_PATH, path.data(), n);
  path.resize(n - 1);
  return path;
}

}  // namespace

std::string EditCommand::absolute_entries(const std::string& path) {
  std::string out;
  std::string_view rest = path;
  for (;;) {
    const std::size_t end = rest.find(':');
    const std::string_view dir = rest.substr(0, end);
    if (!dir.empty() && dir.front() == '/') {
      if (!out.empty()) out += ':';
      out += dir;
    }
    if (end == std::string_view::npos) return out;
    rest.remove_prefix(end + 1);
  }
}

std::string EditCommand::find(const std::string& name, const std::string& path) {
  const std::string dirs = absolute_entries(path);
  std::string_view rest = dirs;
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const std::string candidate = std::string(rest.substr(0, end)) + "/" + name;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

EditCommand::EditCommand(const std::string& path)
    : child_path_(absolute_entries(path)), found_(find("edit", path)) {
  if (child_path_.empty()) child_path_ = default_path();
}

EditCommand EditCommand::from_environment() {
  const char* path = std::getenv("PATH");
  return EditCommand(path != nullptr ? path : default_path());
}

std::string EditCommand::script(const char* command) const {
  std::string text = found_.empty() ? std::string(kFallback) : "edit() { " + quoted(found_) + " \"$@\"; }\n";
  return text + command;
}

}  // namespace linux_host
