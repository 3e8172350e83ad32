/*
 * Passes closing messages straight to write_all; say_last joins the newline first, so one write
 * can carry both.
 */
#include "platform/linux/last_words.h"

#include <unistd.h>

#include "platform/linux/rescue/rescue.h"

namespace linux_host {

void write_error(std::string_view text) { write_all(STDERR_FILENO, text); }

void say_last(const std::string& line) { write_error(line + "\n"); }

}  // namespace linux_host
