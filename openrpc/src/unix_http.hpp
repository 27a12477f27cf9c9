#pragma once
// HTTP/1.1 over a Unix socket: one request, one whole response, one connection.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http_common.hpp"
#include "velk/openrpc/error.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::rpc::detail {

using UnixSocket = boost::asio::local::stream_protocol::socket;

/// A final (non-1xx) response.
struct HttpAnswer {
  unsigned status = 0;
  /// The whole body of a 2xx answer; of any other, only the start an error quotes.
  std::string body;
  std::uint64_t body_size = 0;  ///< bytes the server sent in the body
};

/// "No such file or directory (os error 2)" for errors of the operating system,
/// the library's own message otherwise.
std::string os_error_text(const boost::system::error_code& ec);

/// Opens and closes one connection to `socket_path`, as connect_socket does.
boost::asio::awaitable<RpcResult<void>> probe_socket(const std::string& socket_path,
                                                     const UnixOptions& options);

/// Sends POST `target` with `body` on `socket` and reads the whole final answer,
/// skipping up to 32 1xx interim responses. Transport "Request failed: ..." up to the
/// head, "Failed to read response body: ..." after it.
boost::asio::awaitable<RpcResult<HttpAnswer>> exchange(UnixSocket& socket, std::string_view target,
                                                       std::string body,
                                                       const HttpLimits& limits = {});

/// One exchange on a fresh connection; the body of a 2xx answer, else Transport
/// "HTTP {status} from {target}: {body}", the body quoted as quote_server_text does.
/// Connecting waits for a listener whose queue is full.
boost::asio::awaitable<RpcResult<std::string>> post_unix(const std::string& socket_path,
                                                         std::string_view target, std::string body,
                                                         const UnixOptions& options = {});

}  // namespace velk::rpc::detail
