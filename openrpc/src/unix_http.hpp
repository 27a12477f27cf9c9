#pragma once
// HTTP/1.1 over a Unix socket: one request, one whole response, one connection.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "http_common.hpp"
#include "velk/openrpc/error.hpp"

namespace velk::rpc::detail {

using UnixSocket = boost::asio::local::stream_protocol::socket;

/// A final (non-1xx) response.
struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

/// "No such file or directory (os error 2)" for errors of the operating system,
/// the library's own message otherwise.
std::string os_error_text(const boost::system::error_code& ec);

/// Opens a stream connection to `socket_path`.
/// Connection "Failed to connect to {socket_path}: {os error}".
boost::asio::awaitable<RpcResult<UnixSocket>> connect_socket(const std::string& socket_path);

/// Sends POST `target` with `body` on `socket` and reads the whole final answer,
/// skipping 1xx interim responses. Transport "Request failed: ..." up to the head,
/// "Failed to read response body: ..." after it.
boost::asio::awaitable<RpcResult<HttpAnswer>> exchange(UnixSocket& socket, std::string_view target,
                                                       std::string body,
                                                       const HttpLimits& limits = {});

/// One exchange on a fresh connection; the body of a 2xx answer, else Transport
/// "HTTP {status} from {target}: {body}".
boost::asio::awaitable<RpcResult<std::string>> post_unix(const std::string& socket_path,
                                                         std::string_view target, std::string body);

}  // namespace velk::rpc::detail
