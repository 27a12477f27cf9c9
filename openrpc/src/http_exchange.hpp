#pragma once
// One HTTP/1.1 request and its whole answer on a connected socket, on the calling thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http_common.hpp"
#include "socket_io.hpp"
#include "velk/openrpc/error.hpp"

namespace velk::rpc::detail {

/// Takes a 2xx body as it arrives instead of holding it: pieces of kBodyPieceBytes
/// (velk/openrpc/transport.hpp), in order, the last one shorter; none for an empty body.
/// Returning false ends the read at once.
using PieceSink = std::function<bool(std::string_view piece)>;

/// A final (non-1xx) response.
struct HttpAnswer {
  unsigned status = 0;
  /// The whole body of a 2xx answer read whole; of any other, only the start an error
  /// quotes; of a 2xx answer handed to a PieceSink, nothing.
  std::string body;
  std::uint64_t body_size = 0;  ///< bytes the server sent in the body (so far, if stopped)
  bool stopped = false;         ///< the PieceSink ended the read before the body's end
};

/// Sends POST `target` with `body` on the connected socket `fd` and reads the whole final
/// answer, skipping up to 32 1xx interim responses. Transport "Request failed: ..." up to
/// the head, "Failed to read response body: ..." after it; `deadline.error()` when it
/// passes while the exchange waits. A blocking or a non-blocking descriptor will do.
/// With `pieces`, a 2xx body goes to it as it arrives, and neither its Content-Length nor
/// its size is held to `limits.body` (the sink bounds what it keeps); the rest reads as
/// without, with the same errors.
RpcResult<HttpAnswer> exchange(int fd, std::string_view target, std::string_view body,
                               const HttpLimits& limits = {}, const Deadline& deadline = Deadline{},
                               const PieceSink* pieces = nullptr);

}  // namespace velk::rpc::detail
