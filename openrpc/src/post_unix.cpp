/*
 * Carries one HTTP POST over a fresh Unix-socket connection and turns the outcome into a body, a
 * stop flag or an error. Both public posts go through `post`, which connects, runs `exchange` and
 * rejects any status outside 2xx; they differ only in whether a sink is passed. The probe shares
 * the connecting step and stops there. Progress is emitted as debug events.
 */
#include "post_unix.hpp"

#include <fcntl.h>

#include <cerrno>
#include <chrono>

#include "call_events.hpp"
#include "http_exchange.hpp"
#include "socket_io.hpp"
#include "velk/paths/trust.hpp"
#include "velk/text/os_error.hpp"

namespace velk::rpc::detail {

namespace {

// The connect itself is the trust rule's (velk/paths/trust.hpp): the walk, the wait for a
// busy listener and the peer check. For an exchange without a deadline the socket then
// blocks, so that each read and write is one call; with one it stays non-blocking and
// every wait is bounded by poll.
RpcResult<Socket> connect_socket(const std::string& socket_path, const UnixOptions& options,
                                 const Deadline& deadline, bool for_exchange) {
  paths::ConnectOptions connect{.named = options.named_location};
  if (deadline.bounded()) connect.deadline = deadline.at();
  connect.on_busy = [&] {
    if (on(EventLevel::debug))
      emit(EventLevel::debug, "listener busy at " + socket_path + ", waiting");
  };
  auto fd = paths::connect_socket(socket_path, connect);
  const auto fail = [&](const std::string& why) {
    return std::unexpected(
        OpenRpcError::connection("Failed to connect to " + socket_path + ": " + why));
  };
  if (!fd) {
    // A refusal keeps its own text and a timeout becomes the deadline's error, the same one a
    // timeout during the exchange gives; only a plain failure gets the "Failed to connect to"
    // prefix.
    switch (fd.error().kind) {
      case paths::ConnectError::Kind::refused:
        return std::unexpected(OpenRpcError::connection(std::move(fd.error().text)));
      case paths::ConnectError::Kind::timed_out:
        return std::unexpected(deadline.error());
      case paths::ConnectError::Kind::failed:
        break;
    }
    return fail(fd.error().text);
  }
  Socket socket(*fd);
  if (for_exchange && !deadline.bounded()) {
    // The flags are read first so that clearing O_NONBLOCK leaves the others as they were.
    const int flags = ::fcntl(socket.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      return fail(text::os_error_text(errno));
  }
  return socket;
}

}  // namespace

RpcResult<void> probe_socket(const std::string& socket_path, const UnixOptions& options) {
  const Deadline deadline(options.timeout, socket_path);
  // Nothing is read or written on a probe's socket, so its blocking mode is left alone.
  auto socket = connect_socket(socket_path, options, deadline, false);
  if (!socket) return std::unexpected(std::move(socket.error()));
  return {};
}

namespace {

RpcResult<HttpAnswer> post(const std::string& socket_path, std::string_view target,
                           std::string_view body, const UnixOptions& options,
                           const PieceSink* pieces) {
  const bool debug = on(EventLevel::debug);
  const auto started = std::chrono::steady_clock::now();
  // One deadline covers both connecting and the exchange, so time spent waiting for a busy
  // listener is taken from what the answer may use.
  const Deadline deadline(options.timeout, socket_path);
  auto socket = connect_socket(socket_path, options, deadline, true);
  if (!socket) {
    if (debug) emit(EventLevel::debug, "connect failed: " + socket.error().text);
    return std::unexpected(std::move(socket.error()));
  }
  if (debug) emit(EventLevel::debug, "connected to " + socket_path);
  auto answer = exchange(socket->fd(), target, body, {}, deadline, pieces);
  if (!answer) return std::unexpected(std::move(answer.error()));
  *socket = Socket{};

  // The time runs from before the connect, so a wait for the listener is part of it.
  if (debug) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    emit(EventLevel::debug, "HTTP " + std::to_string(answer->status) + ", " +
                                std::to_string(answer->body_size) + " body bytes in " +
                                std::to_string(us.count()) + " us");
  }
  // A sink gets only 2xx bodies, so with or without one the start of an error body is in
  // `answer->body`; `body_size` tells the quoting how much the server sent in full.
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(OpenRpcError::transport(
        "HTTP " + status_text(answer->status) + " from " + std::string(target) + ": " +
        quote_server_text(answer->body, answer->body_size)));
  }
  return answer;
}

}  // namespace

RpcResult<std::string> post_unix(const std::string& socket_path, std::string_view target,
                                 std::string_view body, const UnixOptions& options) {
  auto answer = post(socket_path, target, body, options, nullptr);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->body);
}

RpcResult<bool> post_unix_pieces(const std::string& socket_path, std::string_view target,
                                 std::string_view body, const UnixOptions& options,
                                 const PieceSink& pieces) {
  auto answer = post(socket_path, target, body, options, &pieces);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // A read the sink stopped is a success here, so a caller must look at the value to know whether
  // the body was complete.
  return answer->stopped;
}

}  // namespace velk::rpc::detail
