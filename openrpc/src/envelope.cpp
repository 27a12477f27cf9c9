/*
 * Builds request envelopes and takes response envelopes apart, turning each failure into the
 * matching OpenRpcError. Decoding goes in two steps: the envelope is parsed and judged first, and
 * only then is the result's type a matter for result_error.
 */
#include "velk/openrpc/envelope.hpp"

#include <nlohmann/json.hpp>

#include "velk/text/utf8.hpp"

namespace velk::rpc {
RpcResult<std::string> encode_request_json(std::string_view method, std::string_view params_json,
                                           std::uint64_t id) {
  JsonRpcRequest request;
  request.method = std::string(method);
  request.params = json::RawValue{params_json};
  request.id = id;
  std::string body = json::to_string(request);
  // Checks the finished request, so the reported index counts from its opening brace and the
  // method name is covered too.
  if (auto check = text::check_utf8(body); !check.valid) {
    return std::unexpected(OpenRpcError::serialization(text::describe_utf8_error(check)));
  }
  return body;
}

namespace detail {

// Reads on a copy, so a failed attempt leaves r at the start of the value to skip it. A mismatch
// then gives true with error set, and the envelope can be read on.
bool read_attempt(json::Reader& r, void* value, bool (*read)(json::Reader&, void*),
                  std::string& error) {
  json::Reader attempt = r;
  if (read(attempt, value)) {
    r = std::move(attempt);
    return true;
  }
  error = attempt.error().message;
  // A syntax fault fails here the same way, and then belongs to step 1.
  return r.skip_value();
}

// The order decides: a parse failure beats a server error, which beats a missing result.
std::optional<OpenRpcError> envelope_failure(const std::expected<void, json::ReadError>& parsed,
                                             std::optional<JsonRpcError>& error, bool has_result) {
  if (!parsed) {
    return OpenRpcError::deserialization("Failed to parse response: " +
                                         parsed.error().with_position());
  }
  if (error) {
    std::optional<ErrorData> data;
    if (error->data) data = make_error_data(error->data->text);
    return OpenRpcError::rpc(error->code, std::move(error->message), std::move(data));
  }
  if (!has_result) {
    return OpenRpcError::invalid_response("Response contains neither result nor error");
  }
  return std::nullopt;
}

}  // namespace detail

RpcResult<std::string_view> decode_envelope(std::string_view body) {
  json::Reader reader(body);
  JsonRpcResponse response;
  json::read(reader, response);
  if (auto failure =
          detail::envelope_failure(reader.finish(), response.error, response.result.has_value())) {
    return std::unexpected(std::move(*failure));
  }
  // The caller must keep body alive while it uses this view.
  return response.result->text;
}

OpenRpcError result_error(const json::ReadError& error) {
  return OpenRpcError::deserialization("Failed to deserialize result: " + error.message);
}

// nlohmann::json sorts object members, so {"m":"x","a":1} is rendered as {"a":1,"m":"x"}.
ErrorData make_error_data(std::string_view data_json) {
  nlohmann::json value;
  json::Reader reader(data_json);
  reader.read_value(value);  // the envelope step validated it
  ErrorData data;
  json::write(data.compact, value);
  json::write_debug(data.diagnostic, value);
  return data;
}

}  // namespace velk::rpc
