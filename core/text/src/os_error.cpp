#include "velk/text/os_error.hpp"

#include <system_error>

namespace velk::text {

// The category's message is strerror's text, taken in a way that is safe on any thread
// (the logger's writer reports from its own).
std::string os_error_cause(int errno_value) {
  return std::system_category().message(errno_value);
}

std::string os_error_text(int errno_value) {
  return os_error_cause(errno_value) + " (os error " + std::to_string(errno_value) + ")";
}

}  // namespace velk::text
