#pragma once
// The Unix-socket endpoint's connections: the probe, and one POST a call.
#include <string>
#include <string_view>

#include "http_exchange.hpp"
#include "velk/openrpc/error.hpp"
#include "velk/openrpc/transport.hpp"

namespace velk::rpc::detail {

/// Opens and closes one connection to `socket_path`, as a call's connection is made.
RpcResult<void> probe_socket(const std::string& socket_path, const UnixOptions& options);

/// One exchange on a fresh connection; the body of a 2xx answer, else Transport
/// "HTTP {status} from {target}: {body}", the body quoted as quote_server_text does.
/// Connecting waits for a listener whose queue is full.
RpcResult<std::string> post_unix(const std::string& socket_path, std::string_view target,
                                 std::string_view body, const UnixOptions& options = {});

/// The same exchange with a 2xx body handed to `pieces` as it arrives (see exchange);
/// true when the sink ended the read before the body's end.
RpcResult<bool> post_unix_pieces(const std::string& socket_path, std::string_view target,
                                 std::string_view body, const UnixOptions& options,
                                 const PieceSink& pieces);

}  // namespace velk::rpc::detail
