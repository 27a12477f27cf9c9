#pragma once
// The one loop that hands bytes to a file descriptor: the logger's files, the terminal and
// the tool's standard output and standard error all go through it.
#include <cstddef>
#include <string_view>

namespace velk::text {

/// Writes all of `bytes` to `fd`, resuming after partial writes and interruptions, and
/// waiting (poll) while a non-blocking `fd` takes nothing.
/// Returns 0, or the errno of the write that failed (EIO when a write takes nothing);
/// what was written before the failure stays written, and its length is added to
/// `*written` when given.
int write_all(int fd, std::string_view bytes, std::size_t* written = nullptr);

}  // namespace velk::text
