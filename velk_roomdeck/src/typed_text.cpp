/*
 * Rewrites typed text through text::visible only when isatty confirms that standard error is a
 * terminal.
 */
#include "typed_text.hpp"

#include <unistd.h>

#include "velk/text/terminal.hpp"

namespace velk::roomdeck {

std::string typed_text(std::string_view typed) {
  if (::isatty(STDERR_FILENO) != 1) return std::string{typed};
  return text::visible(typed);
}

}  // namespace velk::roomdeck
