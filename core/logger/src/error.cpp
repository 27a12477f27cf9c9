#include "velk/logger/error.hpp"

#include "velk/events/debug_string.hpp"

namespace velk::log {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string LoggerError::message() const {
  return std::visit(
      Overload{
          [](const InvalidSrc& e) { return "invalid log src '" + e.src + "'"; },
          [](const SrcTooDeep& e) {
            return "log src '" + e.src + "' has " + std::to_string(e.parts) + " parts, max is 3";
          },
          [](const Io& e) { return "logger I/O error: " + e.error.message(); },
          [](const ChannelClosed&) { return std::string("logger channel closed"); },
          [](const AlreadyShutdown&) { return std::string("logger already shut down"); },
          [](const MessageTooLarge& e) {
            return "log message too large: " + std::to_string(e.len) + " bytes (max " +
                   std::to_string(e.limit) + ")";
          },
          [](const RateLimited& e) {
            return "log source '" + e.src + "' rate-limited (retry after " +
                   std::to_string(e.retry_after_secs) + "s)";
          },
      },
      kind);
}

std::string LoggerError::debug() const {
  return std::visit(
      Overload{
          [](const InvalidSrc& e) { return "InvalidSrc(" + events::debug_string(e.src) + ")"; },
          [](const SrcTooDeep& e) {
            return "SrcTooDeep { src: " + events::debug_string(e.src) +
                   ", parts: " + std::to_string(e.parts) + " }";
          },
          [](const Io& e) {
            return "Io(Os { code: " + std::to_string(e.error.value()) +
                   ", message: " + events::debug_string(e.error.message()) + " })";
          },
          [](const ChannelClosed&) { return std::string("ChannelClosed"); },
          [](const AlreadyShutdown&) { return std::string("AlreadyShutdown"); },
          [](const MessageTooLarge& e) {
            return "MessageTooLarge { len: " + std::to_string(e.len) +
                   ", limit: " + std::to_string(e.limit) + " }";
          },
          [](const RateLimited& e) {
            return "RateLimited { src: " + events::debug_string(e.src) +
                   ", retry_after_secs: " + std::to_string(e.retry_after_secs) + " }";
          },
      },
      kind);
}

}  // namespace velk::log
