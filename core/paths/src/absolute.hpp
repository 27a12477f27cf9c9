#pragma once
#include <string>

namespace velk::paths::detail {

/// `path` taken against the current directory when it is relative; unchanged when the
/// current directory cannot be read.
std::string absolute(std::string path);

}  // namespace velk::paths::detail
