#pragma once
// The JSON-RPC 2.0 envelope: encoding a request, decoding a response in four steps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velk/json/record.hpp"
#include "velk/openrpc/error.hpp"

namespace velk::rpc {

/// Written, never read; `params` is the encoded parameter record.
struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::string method;
  json::RawValue params{"{}"};
  std::uint64_t id = 0;
};

/// The `error` member of a response; `data` points into the response body.
struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<json::RawValue> data;
};

/// A response as read in the first step, `Held` being how `result` is kept.
template <class Held>
struct JsonRpcEnvelope {
  std::string jsonrpc;
  Held result;
  std::optional<JsonRpcError> error;
  std::uint64_t id = 0;
};

template <class Result>
using JsonRpcResponseOf = JsonRpcEnvelope<std::optional<Result>>;

/// `result` as its raw text, a view into the response body.
using JsonRpcResponse = JsonRpcResponseOf<json::RawValue>;

/// "Failed to deserialize result: " and the reader's message, without position.
OpenRpcError result_error(const json::ReadError& error);

namespace detail {

/// `result` decoded as `R` while the envelope is read, so that the body is read once, into
/// a value the caller prepared (a list told what to keep); a failure to decode is kept
/// for step 4, and the value is then only validated. It stands where an optional member
/// would, so that a missing or null `result` reads as it does for any other record.
template <class R>
struct Into {
  using value_type = Into;
  R* target = nullptr;
  bool present = false;
  std::string error;  // the failure to decode, kept for step 4

  void emplace() { present = true; }
  void reset() { present = false; }
  bool has_value() const { return present; }
  Into& operator*() { return *this; }
  const Into& operator*() const { return *this; }
};

template <class R>
using ResponseInto = JsonRpcEnvelope<Into<R>>;

bool read_attempt(json::Reader& r, void* value, bool (*read)(json::Reader&, void*),
                  std::string& error);

/// Steps 1 to 3 once the envelope is read: its parse failure, else the error member,
/// else a missing result; nothing when the result is to be used.
std::optional<OpenRpcError> envelope_failure(const std::expected<void, json::ReadError>& parsed,
                                             std::optional<JsonRpcError>& error, bool has_result);

/// Steps 1 to 4 once the envelope is read into `response`: envelope_failure, then the
/// failure to decode the result.
template <class R>
RpcResult<void> response_outcome(const std::expected<void, json::ReadError>& parsed,
                                 ResponseInto<R>& response) {
  if (auto failure = envelope_failure(parsed, response.error, response.result.present)) {
    return std::unexpected(std::move(*failure));
  }
  if (!response.result.error.empty()) {
    return std::unexpected(result_error(json::ReadError{std::move(response.result.error)}));
  }
  return {};
}

}  // namespace detail

/// {"jsonrpc":"2.0","method":...,"params":<params_json>,"id":N}. Serialization error
/// when the text is not valid UTF-8 (e.g. a command-line argument that is not).
RpcResult<std::string> encode_request_json(std::string_view method, std::string_view params_json,
                                           std::uint64_t id);

/// The request bytes for a parameter record.
template <class Params>
RpcResult<std::string> encode_request(std::string_view method, const Params& params,
                                      std::uint64_t id) {
  return encode_request_json(method, json::to_string(params), id);
}

/// Steps 1 to 3 of decoding: the whole envelope parsed and checked, then the error
/// member, then the presence of a result. Gives the raw text of `result`, a view into
/// `body`.
RpcResult<std::string_view> decode_envelope(std::string_view body);

/// All four steps, `result` decoded into `value` as the caller prepared it; `value` is to
/// be used only on success.
template <class Result>
RpcResult<void> decode_response_into(std::string_view body, Result& value) {
  json::Reader reader(body);
  detail::ResponseInto<Result> response;
  response.result.target = &value;
  json::read(reader, response);
  return detail::response_outcome(reader.finish(), response);
}

/// All four steps: the envelope, then `result` decoded as `Result`.
template <class Result>
RpcResult<Result> decode_response(std::string_view body) {
  Result value{};
  if (auto done = decode_response_into(body, value); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return value;
}

/// The compact and diagnostic renderings of a server error's `data` (valid JSON text).
ErrorData make_error_data(std::string_view data_json);

}  // namespace velk::rpc

template <>
struct velk::json::Record<velk::rpc::JsonRpcRequest> {
  using T = velk::rpc::JsonRpcRequest;
  static constexpr std::string_view name = "JsonRpcRequest";
  static constexpr auto members = std::tuple{
      member("jsonrpc", &T::jsonrpc),
      member("method", &T::method),
      member("params", &T::params),
      member("id", &T::id),
  };
};

template <>
struct velk::json::Record<velk::rpc::JsonRpcError> {
  using T = velk::rpc::JsonRpcError;
  static constexpr std::string_view name = "JsonRpcError";
  static constexpr auto members = std::tuple{
      member("code", &T::code),
      member("message", &T::message),
      member("data", &T::data),
  };
};

template <class Held>
struct velk::json::Record<velk::rpc::JsonRpcEnvelope<Held>> {
  using T = velk::rpc::JsonRpcEnvelope<Held>;
  static constexpr std::string_view name = "JsonRpcResponse";
  static constexpr auto members = std::tuple{
      member("jsonrpc", &T::jsonrpc),
      member("result", &T::result),
      member("error", &T::error),
      member("id", &T::id),
  };
};

template <class R>
struct velk::json::detail::IsOptional<velk::rpc::detail::Into<R>> : std::true_type {};

template <class R>
struct velk::json::Codec<velk::rpc::detail::Into<R>> {
  static bool read(Reader& r, velk::rpc::detail::Into<R>& into) {
    return velk::rpc::detail::read_attempt(
        r, into.target, [](Reader& in, void* v) { return Codec<R>::read(in, *static_cast<R*>(v)); },
        into.error);
  }
  static void write(Out&, const velk::rpc::detail::Into<R>&) {}  // never written
};
