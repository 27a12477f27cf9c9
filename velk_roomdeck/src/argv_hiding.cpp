#include "argv_hiding.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace velk::roomdeck {
namespace {

std::vector<std::string_view> secret_names() {
  std::vector<std::string_view> names;
  const auto add = [&](const std::vector<OptionSpec>& options) {
    for (const OptionSpec& o : options) {
      if (o.secret && std::find(names.begin(), names.end(), o.name) == names.end()) {
        names.push_back(o.name);
      }
    }
  };
  add(global_options());
  add(program_row().options);
  for (const CommandSpec& row : command_table()) add(row.options);
  return names;
}

void overwrite(char* value) {
  // Volatile so that the stores are kept: nothing in this process reads them again.
  for (volatile char* p = value; *p != '\0'; ++p) *p = 'x';
}

}  // namespace

void hide_secrets(int argc, char** argv) {
  const std::vector<std::string_view> names = secret_names();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    for (std::string_view name : names) {
      if (arg == name && i + 1 < argc) {
        overwrite(argv[i + 1]);
      } else if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        overwrite(argv[i] + name.size() + 1);
      }
    }
  }
}

}  // namespace velk::roomdeck
