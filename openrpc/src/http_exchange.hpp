#pragma once
// One HTTP/1.1 request and its whole answer on a connected socket, on the calling thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "http_common.hpp"
#include "socket_io.hpp"
#include "velk/openrpc/error.hpp"

namespace velk::rpc::detail {

/// A final (non-1xx) response.
struct HttpAnswer {
  unsigned status = 0;
  /// The whole body of a 2xx answer; of any other, only the start an error quotes.
  std::string body;
  std::uint64_t body_size = 0;  ///< bytes the server sent in the body
};

/// Sends POST `target` with `body` on the connected socket `fd` and reads the whole final
/// answer, skipping up to 32 1xx interim responses. Transport "Request failed: ..." up to
/// the head, "Failed to read response body: ..." after it; `deadline.error()` when it
/// passes while the exchange waits. A blocking or a non-blocking descriptor will do.
RpcResult<HttpAnswer> exchange(int fd, std::string_view target, std::string_view body,
                               const HttpLimits& limits = {},
                               const Deadline& deadline = Deadline{});

}  // namespace velk::rpc::detail
