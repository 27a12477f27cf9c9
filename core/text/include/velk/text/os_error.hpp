#pragma once
// How an error of the operating system is worded in every text of this project.
#include <string>

namespace velk::text {

/// The operating system's description of `errno_value`: "No such file or directory".
/// The log files' failure lines and the refusals of a path give a cause in this form.
std::string os_error_cause(int errno_value);

/// `os_error_cause` followed by " (os error N)": the form of the errors a call or a
/// command reports ("No such file or directory (os error 2)").
std::string os_error_text(int errno_value);

}  // namespace velk::text
