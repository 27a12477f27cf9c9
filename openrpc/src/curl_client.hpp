#pragma once
// The general HTTP client behind URL endpoints: libcurl, loaded with dlopen on first
// use so that programs that never call a URL do not pay for loading it.
#include <memory>
#include <string>

#include "velk/openrpc/error.hpp"

namespace velk::rpc::detail {

struct HttpClient;

/// Loads libcurl.so.4 once per process. Transport "Failed to load libcurl.so.4: ..."
/// when it cannot be loaded or initialised.
RpcResult<std::shared_ptr<const HttpClient>> make_http_client();

/// POSTs `body` to `url` with "content-type: application/json" and gives the body of a
/// 2xx answer as text (invalid UTF-8 replaced by U+FFFD). Timeout, Connection or
/// Transport with the client's message; Transport "HTTP error: {status}" outside 2xx.
/// Blocks the calling thread for the whole exchange.
RpcResult<std::string> http_post(const HttpClient& client, const std::string& url,
                                 const std::string& body);

}  // namespace velk::rpc::detail
