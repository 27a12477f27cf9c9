#pragma once
// PLACEHOLDER: the transport's public surface, filled in by the transport work.
//
//   class OpenRpcTransport {
//    public:
//     /// Opens and closes one probe connection; Connection "Failed to connect to {path}: {os error}".
//     static boost::asio::awaitable<RpcResult<OpenRpcTransport>> connect_unix(std::string socket_path);
//     /// Makes the general HTTP client; opens nothing.
//     static RpcResult<OpenRpcTransport> connect_http(std::string url);
//     /// One call: next id, encode, POST /rpc on a fresh connection, 2xx, UTF-8, envelope.
//     template <class Result, class Params>
//     boost::asio::awaitable<RpcResult<Result>> call(std::string_view method, const Params& params);
//     /// Steps up to the envelope: gives the body text (valid UTF-8) for callers that
//     /// decode the result themselves, e.g. streaming renderers of big lists.
//     boost::asio::awaitable<RpcResult<std::string>> call_body(std::string_view method, std::string params_json);
//   };
