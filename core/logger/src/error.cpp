#include "velk/logger/error.hpp"

#include <cstdio>

namespace velk::log {
namespace {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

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
  return std::visit(Overload{
                        [](const InvalidSrc& e) { return "InvalidSrc(" + quoted(e.src) + ")"; },
                        [](const SrcTooDeep& e) {
                          return "SrcTooDeep { src: " + quoted(e.src) +
                                 ", parts: " + std::to_string(e.parts) + " }";
                        },
                        [](const Io& e) {
                          return "Io(Os { code: " + std::to_string(e.error.value()) +
                                 ", message: " + quoted(e.error.message()) + " })";
                        },
                        [](const ChannelClosed&) { return std::string("ChannelClosed"); },
                        [](const AlreadyShutdown&) { return std::string("AlreadyShutdown"); },
                        [](const MessageTooLarge& e) {
                          return "MessageTooLarge { len: " + std::to_string(e.len) +
                                 ", limit: " + std::to_string(e.limit) + " }";
                        },
                        [](const RateLimited& e) {
                          return "RateLimited { src: " + quoted(e.src) +
                                 ", retry_after_secs: " + std::to_string(e.retry_after_secs) + " }";
                        },
                    },
                    kind);
}

}  // namespace velk::log
