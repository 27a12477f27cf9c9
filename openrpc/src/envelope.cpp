#include "velk/openrpc/envelope.hpp"

#include <nlohmann/json.hpp>

#include "diagnostic.hpp"
#include "number_format.hpp"

namespace velk::rpc {
namespace {

// Null, Bool(true), Number(1), String("x"), Array [..], Object {"k": ..}
void write_debug(std::string& out, const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::boolean:
      out += v.get_ref<const bool&>() ? "Bool(true)" : "Bool(false)";
      return;
    case Type::number_integer:
      out += "Number(" + std::to_string(v.get_ref<const std::int64_t&>()) + ")";
      return;
    case Type::number_unsigned:
      out += "Number(" + std::to_string(v.get_ref<const std::uint64_t&>()) + ")";
      return;
    case Type::number_float:
      out += "Number(";
      json::detail::write_double(out, v.get_ref<const double&>());
      out += ')';
      return;
    case Type::string:
      out += "String(";
      json::detail::write_debug_string(out, v.get_ref<const std::string&>());
      out += ')';
      return;
    case Type::array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : v.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out += ", ";
        first = false;
        write_debug(out, item);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [name, value] : v.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out += ", ";
        first = false;
        json::detail::write_debug_string(out, name);
        out += ": ";
        write_debug(out, value);
      }
      out += '}';
      return;
    }
    default:
      out += "Null";
      return;
  }
}

}  // namespace

RpcResult<std::string> encode_request_json(std::string_view method, std::string_view params_json,
                                           std::uint64_t id) {
  JsonRpcRequest request;
  request.method = std::string(method);
  request.params = json::RawValue{params_json};
  request.id = id;
  std::string body = json::to_string(request);
  if (auto check = json::check_utf8(body); !check.valid) {
    return std::unexpected(OpenRpcError::serialization(json::describe_utf8_error(check)));
  }
  return body;
}

RpcResult<std::string_view> decode_envelope(std::string_view body) {
  auto response = json::read<JsonRpcResponse>(body);
  if (!response) {
    return std::unexpected(OpenRpcError::deserialization("Failed to parse response: " +
                                                         response.error().with_position()));
  }
  if (response->error) {
    JsonRpcError& e = *response->error;
    std::optional<ErrorData> data;
    if (e.data) data = make_error_data(e.data->text);
    return std::unexpected(OpenRpcError::rpc(e.code, std::move(e.message), std::move(data)));
  }
  if (!response->result) {
    return std::unexpected(
        OpenRpcError::invalid_response("Response contains neither result nor error"));
  }
  return response->result->text;
}

OpenRpcError result_error(const json::ReadError& error) {
  return OpenRpcError::deserialization("Failed to deserialize result: " + error.message);
}

ErrorData make_error_data(std::string_view data_json) {
  nlohmann::json value;
  json::Reader reader(data_json);
  reader.read_value(value);  // the envelope step validated it
  ErrorData data;
  json::write(data.compact, value);
  write_debug(data.diagnostic, value);
  return data;
}

}  // namespace velk::rpc
