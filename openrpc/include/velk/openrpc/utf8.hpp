#pragma once
#include <string>
#include <string_view>

namespace velk::rpc {

/// `bytes` as text, each invalid UTF-8 sequence replaced by one U+FFFD.
std::string to_text_lossy(std::string_view bytes);

}  // namespace velk::rpc
