#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velk/json/list_index.hpp"
#include "velk/json/record.hpp"
#include "velk/openrpc/envelope.hpp"
#include "velk/openrpc/error.hpp"

namespace velk::rpc {

namespace detail {
struct HttpClient;
}

/// What a call holds of an answer at most: a body (call_body, call_into), or, for a list
/// read as it arrives (call_list), the text not yet read into its runs.
inline constexpr std::size_t kMaxHeldBytes = std::size_t{256} << 20;

/// How a Unix-socket transport treats its connections.
struct UnixOptions {
  /// Bounds each call, connect and the probe included; Timeout when it passes. None: no
  /// limit, a server that accepts and never answers keeps the call waiting.
  std::optional<std::chrono::nanoseconds> timeout{};
  /// The path was named by the user (an environment variable, an argument) rather than
  /// derived from the home directory: a shared directory of one other user may hold it,
  /// and that user may serve it (velk/paths/trust.hpp). Every connection, the probe's and
  /// each call's, is made by that rule: a planted place or a server of another user is
  /// refused with Connection "refusing {path}: {why}".
  bool named_location = true;
};

/// The size of the pieces in which OpenRpcTransport::call_pieces hands out a body.
inline constexpr std::size_t kBodyPieceBytes = 256 * 1024;

/// Takes an answer's body piece by piece; an error it returns ends the call with it.
using BodyPieces = std::function<RpcResult<void>(std::string_view piece)>;

/// Reads the run of a list's elements that has arrived, as call_list hands it over: the
/// array at `run`, whose text holds the elements not yet taken, then as much of the answer
/// as has arrived; its elements are at the depth they have in the answer, so that the
/// reader's rules (its nesting limit too) hold as in the whole answer. Gives how far it
/// took the run (json::ListIndex::read_run), the text before that being done with; or
/// nothing, having kept nothing of it, to leave it and the rest of the answer to the held
/// reading (when the caller would rather not keep the rendering of more); an error ends
/// the call with it.
using ElementRuns = std::function<RpcResult<std::optional<json::RunRead>>(json::Reader& run)>;

/// One JSON-RPC endpoint (a Unix socket speaking HTTP/1.1, or an http(s) URL) and the
/// counter of request ids, which starts at 1. Keeps no connection between calls; may be
/// shared by several tasks and moved.
class OpenRpcTransport {
 public:
  /// Opens and closes one probe connection, writing nothing; a listener whose queue is
  /// full is waited for. Connection "Failed to connect to {socket_path}: {os error}".
  static RpcResult<OpenRpcTransport> connect_unix(std::string socket_path,
                                                  UnixOptions options = {});

  /// Makes the general HTTP client (libcurl, loaded on first use); opens nothing.
  /// Transport "Failed to load libcurl.so.4: ..." when the client cannot be made.
  static RpcResult<OpenRpcTransport> connect_http(std::string url);

  /// One call: takes the next id, encodes the request, POSTs it, requires 2xx and UTF-8,
  /// and decodes the envelope and the result. Blocks the calling thread for the whole
  /// exchange.
  template <class Result, class Params>
  RpcResult<Result> call(std::string_view method, const Params& params) const;

  /// The same with the result read into `value` as the caller prepared it (a list told what
  /// to keep), in the one pass that reads the envelope; gives the body, which `value` may
  /// point into.
  template <class Result, class Params>
  RpcResult<std::string> call_into(std::string_view method, const Params& params,
                                   Result& value) const;

  /// call_into for a list, `held` being the list, with the body read as it arrives
  /// (call_pieces): held until the envelope's `result` array opens, then each run of whole
  /// elements handed to `runs` once complete and dropped once taken, so that a long
  /// answer is never held whole. The envelope's end, and whatever `runs` leaves, is held
  /// and read into `held` once the body is complete; a failure is then exactly call_into's
  /// for the whole body (its text, and the position in the whole body), reported only
  /// then: what `runs` made of the runs is to be dropped unless the call succeeds. What is
  /// held is bounded by kMaxHeldBytes, the body itself is not; `runs` bounds what it
  /// keeps. Gives the held text, which `held` points into.
  template <class Params>
  RpcResult<std::string> call_list(std::string_view method, const Params& params,
                                   json::ListIndex& held, const ElementRuns& runs) const {
    return list_pieces(method, json::to_string(params), held, runs);
  }

  /// The call's steps up to the envelope: the response body text (valid UTF-8), for
  /// callers that decode the result themselves. `params_json` is the encoded params object.
  RpcResult<std::string> call_body(std::string_view method, std::string_view params_json) const;

  /// The steps of call_body with the body handed to `take` as it arrives instead of held,
  /// so that a caller can read and render it as it comes and hold only what it makes of
  /// it. Pieces of kBodyPieceBytes (the last one shorter; none for an empty body), in
  /// order, of a 2xx answer only; a piece may end inside a UTF-8 sequence, and none that
  /// holds invalid UTF-8 is handed out. The body's size is not bounded here (call_body's
  /// 256 MiB): `take` bounds what it keeps. The call's time limit (UnixOptions::timeout)
  /// counts the time `take` spends as well.
  ///
  /// The errors are call_body's, in the order a held read meets them: how the answer
  /// ends (Connection, Timeout, Transport, the HTTP status), then invalid UTF-8, then the
  /// error `take` returned. So once `take` has failed, or the body has turned out not to
  /// be UTF-8, the rest is still read and handed to no one, up to 256 MiB of body in
  /// all, past which the error found stands. `take` may have had pieces of an answer
  /// that fails: what the caller made of them is to be dropped unless the call succeeds.
  /// An http(s) URL's body is read whole, as call_body reads it, and then handed out.
  RpcResult<void> call_pieces(std::string_view method, std::string_view params_json,
                              const BodyPieces& take) const;

  /// The socket path or the URL.
  const std::string& endpoint() const;

 private:
  struct UnixEndpoint {
    std::string socket_path;
    std::string rpc_path;
    UnixOptions options;
  };
  struct HttpEndpoint {
    std::string url;
    std::shared_ptr<const detail::HttpClient> http_client;  // never null
  };

  explicit OpenRpcTransport(std::variant<UnixEndpoint, HttpEndpoint> endpoint);

  RpcResult<std::string> list_pieces(std::string_view method, std::string_view params_json,
                                     json::ListIndex& held, const ElementRuns& runs) const;
  // The next id's request, with the call's events.
  RpcResult<std::string> request(std::string_view method, std::string_view params_json) const;
  // The trace event of an answer, from the start of its body.
  void trace_response(std::string_view body_start) const;
  // call_body without its UTF-8 pass, for the calls whose reading checks the text.
  RpcResult<std::string> exchange(std::string_view method, std::string_view params_json) const;

  std::variant<UnixEndpoint, HttpEndpoint> endpoint_;
  // Behind a pointer so that the transport stays movable.
  std::unique_ptr<std::atomic<std::uint64_t>> next_id_;
};

namespace detail {
/// The failure of reading `body`: "Response is not valid UTF-8: ..." when the body is not
/// UTF-8, whatever the reading found first, otherwise `error`.
OpenRpcError reading_failure(std::string_view body, OpenRpcError error);
}  // namespace detail

template <class Result, class Params>
RpcResult<std::string> OpenRpcTransport::call_into(std::string_view method, const Params& params,
                                                   Result& value) const {
  auto body = exchange(method, json::to_string(params));
  if (!body) return body;
  if (auto read = decode_response_into(*body, value); !read)
    return std::unexpected(detail::reading_failure(*body, std::move(read.error())));
  return body;
}

template <class Result, class Params>
RpcResult<Result> OpenRpcTransport::call(std::string_view method, const Params& params) const {
  Result value{};
  if (auto body = call_into(method, params, value); !body)
    return std::unexpected(std::move(body.error()));
  return value;
}

}  // namespace velk::rpc
