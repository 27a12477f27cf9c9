#pragma once
// The JSON-RPC 2.0 envelope: encoding a request, decoding a response in four steps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velk/openrpc/error.hpp"
#include "velk/openrpc/record.hpp"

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

/// A response as read in the first step; `result` points into the response body.
struct JsonRpcResponse {
  std::string jsonrpc;
  std::optional<json::RawValue> result;
  std::optional<JsonRpcError> error;
  std::uint64_t id = 0;
};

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

/// "Failed to deserialize result: " and the reader's message, without position.
OpenRpcError result_error(const json::ReadError& error);

/// All four steps: the envelope, then `result` decoded as `Result`.
template <class Result>
RpcResult<Result> decode_response(std::string_view body) {
  auto raw = decode_envelope(body);
  if (!raw) return std::unexpected(std::move(raw.error()));
  auto result = json::read<Result>(*raw);
  if (!result) return std::unexpected(result_error(result.error()));
  return std::move(*result);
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

template <>
struct velk::json::Record<velk::rpc::JsonRpcResponse> {
  using T = velk::rpc::JsonRpcResponse;
  static constexpr std::string_view name = "JsonRpcResponse";
  static constexpr auto members = std::tuple{
      member("jsonrpc", &T::jsonrpc),
      member("result", &T::result),
      member("error", &T::error),
      member("id", &T::id),
  };
};
