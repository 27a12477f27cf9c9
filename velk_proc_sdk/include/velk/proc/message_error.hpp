#pragma once
#include <expected>
#include <string>

namespace velk::proc {

/// The error of the process-manager client and of managed start and stop: one text,
/// printed unchanged; context is added as a fixed prefix.
struct MessageError {
  std::string text;
};

template <class T>
using ProcResult = std::expected<T, MessageError>;

}  // namespace velk::proc
