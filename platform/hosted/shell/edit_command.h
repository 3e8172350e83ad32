// The PC's "edit" command on a host that may have none. Where no `edit` is
// on the PATH, a small one is written to a private directory (mode 0700)
// that goes in front of the PATH of child programs; it opens its argument in
// the user's editor: $VISUAL, else $EDITOR, else sensible-editor, editor,
// nano or vi, whichever is there. A real `edit` on the PATH wins. An editor
// variable that names `edit` first is passed over, and the fallback's
// directory is off the PATH of what it starts, so it never runs itself. A
// crash removes the directory too (keep_leftover).
#pragma once

#include <string>

namespace hosted {

class EditCommand {
 public:
  // `path` is the PATH to search and to extend; `temp_base` the directory to
  // make the private one in.
  EditCommand(std::string path, const std::string& temp_base);
  ~EditCommand();
  EditCommand(const EditCommand&) = delete;
  EditCommand& operator=(const EditCommand&) = delete;

  // From the environment: $PATH, and $TMPDIR or /tmp.
  static EditCommand from_environment();

  // The directory holding the fallback `edit`; empty when none was needed
  // (or it could not be made).
  const std::string& directory() const { return directory_; }
  // The PATH for a child program; empty to leave the child's PATH alone.
  std::string child_path() const;
  // Removes the directory (also done on destruction).
  void remove();

  // Whether an executable `name` is in one of the PATH's directories.
  static bool on_path(const std::string& name, const std::string& path);

 private:
  std::string path_;
  std::string directory_;
};

}  // namespace hosted
