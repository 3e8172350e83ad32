/*
 * Provides an `edit` command to programs that search a PATH, when that PATH has none of its own.
 * The constructor searches first, and only then writes a small shell script into a fresh private
 * directory. child_path() puts that directory in front of the original PATH, and remove(), which
 * the destructor also calls, deletes it. An empty directory_ means there is nothing to offer or to
 * delete.
 */
#include "platform/hosted/shell/edit_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/hosted/rescue/rescue.h"

namespace hosted {
namespace {

constexpr std::string_view kScript = R"(#!/bin/sh
# edit FILE: opens FILE in the user's text editor.
#
# Nothing this starts finds this script again: its directory leaves the PATH
# here, so an editor variable that leads back to "edit" in any form ("env
# edit", "sh -c edit") finds no such command instead of running this for
# ever. One that names it first is passed over, as if unset.
here=${0%/*}
set -f
rest=
IFS=:
for dir in $PATH; do
  [ "$dir" = "$here" ] || rest=${rest:+$rest:}$dir
done
unset IFS
set +f
PATH=$rest
export PATH
editor=${VISUAL:-${EDITOR:-}}
# shellcheck disable=SC2086
first=$(set -f; set -- $editor; printf '%s' "${1:-}")
case "$first" in edit | */edit) editor= ;; esac
if [ -z "$editor" ]; then
  for candidate in sensible-editor editor nano vi; do
    if command -v "$candidate" >/dev/null 2>&1; then
      editor=$candidate
      break
    fi
  done
fi
if [ -z "$editor" ]; then
  echo "edit: no text editor found; set VISUAL or EDITOR" >&2
  exit 127
fi
# Unquoted on purpose: VISUAL and EDITOR may carry options ("emacs -nw").
exec $editor "$@"
)";

// A write may take only part of the data, so the loop drops what was taken and goes on with the
// rest.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// With "/usr/bin::/bin" this tries /usr/bin/edit, ./edit and /bin/edit in turn; an empty path
// counts as one empty entry.
bool EditCommand::on_path(const std::string& name, const std::string& path) {
  std::string_view rest = path;
  for (;;) {
    const std::size_t end = rest.find(':');
    const std::string_view dir = rest.substr(0, end);
    // An empty entry is the working directory.
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    struct stat st {};
    // Directories commonly pass X_OK too, hence the test for a regular file.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

EditCommand::EditCommand(std::string path, const std::string& temp_base) : path_(std::move(path)) {
  if (on_path("edit", path_)) return;
  std::string pattern = temp_base + "/leitmemf-XXXXXX";
  // mkdtemp writes the name it chose over the X's, so it needs a writable buffer that ends in a
  // null byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return;  // mode 0700
  std::string dir(buffer.data());
  std::string script = dir + "/edit";
  int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  bool ok = fd >= 0 && write_all(fd, kScript);
  // Some file systems report a failed write only at close, so its result counts too.
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    unlink(script.c_str());
    rmdir(dir.c_str());
    return;
  }
  // Set only once the script is complete, so a failure on the way leaves child_path() empty.
  directory_ = dir;
  keep_leftover(directory_.c_str(), script.c_str());
}

EditCommand EditCommand::from_environment() {
  const char* path = std::getenv("PATH");
  const char* tmp = std::getenv("TMPDIR");
  return EditCommand(path ? path : "/usr/local/bin:/usr/bin:/bin",
                     tmp && *tmp ? tmp : "/tmp");
}

EditCommand::~EditCommand() { remove(); }

std::string EditCommand::child_path() const {
  if (directory_.empty()) return {};
  // An empty path_ gets no colon: a trailing one would add the working directory to the search.
  return path_.empty() ? directory_ : directory_ + ":" + path_;
}

void EditCommand::remove() {
  if (directory_.empty()) return;
  keep_leftover(nullptr, nullptr);
  unlink((directory_ + "/edit").c_str());
  rmdir(directory_.c_str());
  directory_.clear();
}

}  // namespace hosted
