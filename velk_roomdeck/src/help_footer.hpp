#pragma once
// What the top-level help teaches beyond the options: the command lines people run most,
// as typed in bash, and the environment.
#include <span>
#include <string>
#include <string_view>

namespace velk::roomdeck {

struct Example {
  std::string_view args;  // after the program name
  std::string_view help;
};

struct Variable {
  std::string_view name;
  std::string_view help;  // includes its default
};

std::span<const Example> examples();
std::span<const Variable> environment();

/// The end of the top-level help: the examples under the name `program`, the environment
/// and the proxy server's socket as the environment gives it here.
std::string help_footer(std::string_view program);

}  // namespace velk::roomdeck
