// The PC's "edit" command on a host that may have none.
//
// The command line the program gives the shell ("edit leitmemf.txt") runs
// with `edit` defined as a function of that shell, so that the shell never
// searches for it: where an executable `edit` is in one of the PATH's
// absolute directories, the function starts it by its absolute path; else
// the function opens its arguments in the user's editor: $VISUAL, else
// $EDITOR, each a shell command line as other programs take them (the files
// are given to it as arguments, never put into the command line), else the
// first of `editor`, `nano` and `vi` found. An editor variable that names
// `edit` first is passed over. Nothing is written anywhere for this, and
// nothing is run from TMPDIR or from the working directory.
//
// A child program's PATH holds the absolute entries of the PATH alone: an
// empty or relative entry, which the shell would take for a directory
// relative to where it runs, is dropped.
#pragma once

#include <string>

namespace linux_host {

class EditCommand {
 public:
  // `path` is the PATH to search.
  explicit EditCommand(const std::string& path);

  // From the environment's PATH (the system's default where it has none).
  static EditCommand from_environment();

  // The shell's text for `command`: the definition of `edit`, then
  // `command` as it is.
  std::string script(const char* command) const;
  // The PATH for a child program: the PATH's absolute entries, in order
  // (the system's default where it has none).
  const std::string& child_path() const { return child_path_; }
  // The `edit` found on the PATH, by its absolute path; empty where the
  // function opens the user's editor itself.
  const std::string& found() const { return found_; }

  // The absolute entries of `path`, in order, joined by ':'.
  static std::string absolute_entries(const std::string& path);
  // The absolute path of an executable regular file `name` in one of the
  // absolute entries of `path`, or empty.
  static std::string find(const std::string& name, const std::string& path);

 private:
  std::string child_path_;
  std::string found_;
};

}  // namespace linux_host
