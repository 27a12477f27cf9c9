#include "velk/openrpc/transport.hpp"

#include "call_events.hpp"
#include "curl_client.hpp"
#include "post_unix.hpp"
#include "velk/text/utf8.hpp"

namespace velk::rpc {

namespace {

constexpr std::string_view kRpcPath = "/rpc";
constexpr std::size_t kTracedResponseBytes = 1000;

}  // namespace

OpenRpcTransport::OpenRpcTransport(std::variant<UnixEndpoint, HttpEndpoint> endpoint)
    : endpoint_(std::move(endpoint)), next_id_(std::make_unique<std::atomic<std::uint64_t>>(1)) {}

const std::string& OpenRpcTransport::endpoint() const {
  if (const auto* unix_endpoint = std::get_if<UnixEndpoint>(&endpoint_))
    return unix_endpoint->socket_path;
  return std::get<HttpEndpoint>(endpoint_).url;
}

void OpenRpcTransport::hide_members(std::vector<std::string> names) {
  hidden_members_ = std::move(names);
}

RpcResult<OpenRpcTransport> OpenRpcTransport::connect_unix(std::string socket_path,
                                                           UnixOptions options) {
  auto probe = detail::probe_socket(socket_path, options);
  if (!probe) {
    // Said as a success would be: with -v, the run shows what it tried either way.
    if (detail::on(detail::EventLevel::debug))
      detail::emit(detail::EventLevel::debug, "probe failed: " + probe.error().text);
    return std::unexpected(std::move(probe.error()));
  }
  if (detail::on(detail::EventLevel::debug))
    detail::emit(detail::EventLevel::debug, "probe connected to " + socket_path);
  return OpenRpcTransport(
      UnixEndpoint{std::move(socket_path), std::string(kRpcPath), std::move(options)});
}

RpcResult<OpenRpcTransport> OpenRpcTransport::connect_http(std::string url) {
  auto client = detail::make_http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  return OpenRpcTransport(HttpEndpoint{std::move(url), std::move(*client)});
}

RpcResult<std::string> OpenRpcTransport::call_body(std::string_view method,
                                                   std::string_view params_json) const {
  using detail::EventLevel;
  const std::uint64_t id = next_id_->fetch_add(1, std::memory_order_relaxed);
  auto encoded = encode_request_json(method, params_json, id);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  std::string request = std::move(*encoded);
  if (detail::on(EventLevel::debug)) {
    detail::emit(EventLevel::debug,
                 "call " + std::string(method) + " id " + std::to_string(id) + " on " + endpoint());
  }
  if (detail::on(EventLevel::trace))
    detail::emit(EventLevel::trace, "request " + detail::redact_secrets(request, hidden_members_));

  RpcResult<std::string> body;
  if (const auto* unix_endpoint = std::get_if<UnixEndpoint>(&endpoint_)) {
    body = detail::post_unix(unix_endpoint->socket_path, unix_endpoint->rpc_path, request,
                             unix_endpoint->options);
    if (body) {
      if (const auto check = text::check_utf8(*body); !check.valid) {
        return std::unexpected(OpenRpcError::deserialization("Response is not valid UTF-8: " +
                                                             text::describe_utf8_error(check)));
      }
    }
  } else {
    const auto& http = std::get<HttpEndpoint>(endpoint_);
    body = detail::http_post(*http.http_client, http.url, request);
  }
  if (body && detail::on(EventLevel::trace)) {
    detail::emit(
        EventLevel::trace,
        "response " + detail::redact_secrets(text::to_text_lossy(std::string_view(*body).substr(
                                                 0, kTracedResponseBytes)),
                                             hidden_members_));
  }
  return body;
}

}  // namespace velk::rpc
