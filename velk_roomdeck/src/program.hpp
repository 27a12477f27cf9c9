#pragma once
// The program's name and version, written once: help and usage lines show the name the
// program was started by, these are what it is.
#include <string_view>

#include "velk/version.hpp"

namespace velk::roomdeck {

inline constexpr std::string_view kProgram = "velk_roomdeck";
inline constexpr std::string_view kVersion = VELK_VERSION;

/// The exit status of a query whose answer is bad news, for scripts and monitoring:
/// `--status` of a service that does not run, `health --exit-code` of an unwell server.
inline constexpr int kStatusUnwell = 3;

}  // namespace velk::roomdeck
