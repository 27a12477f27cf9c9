#pragma once
#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace velk::log {

/// The logging library's error.
struct LoggerError {
  struct InvalidSrc {
    std::string src;
  };
  struct SrcTooDeep {
    std::string src;
    std::uint64_t parts;
  };
  struct Io {
    std::error_code error;
  };
  using Kind = std::variant<InvalidSrc, SrcTooDeep, Io>;

  Kind kind;

  /// The displayed text, e.g. "log src 'a.b.c.d' has 4 parts, max is 3".
  std::string message() const;
  /// The debugging form, e.g. `SrcTooDeep { src: "a.b.c.d", parts: 4 }`.
  std::string debug() const;
};

}  // namespace velk::log
