#pragma once
#include <cstdint>
#include <string>

#include "velk/openrpc/transport.hpp"

namespace velk::rpc::detail {

/// What one answer may hold. A body beyond `body` bytes, or a Content-Length announcing
/// more, fails at once instead of being allocated.
struct HttpLimits {
  std::uint32_t head = 64 * 1024;
  std::uint64_t body = kMaxHeldBytes;
};

/// "404 Not Found"; a code without a standard reason phrase: "599 <unknown status code>".
std::string status_text(unsigned status);

}  // namespace velk::rpc::detail
