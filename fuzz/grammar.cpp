// The command-line grammar on arbitrary argument vectors: the input, split at NUL bytes,
// is the argument list after the program name. Every outcome must be a `Cli` or an exit
// with status 0 or 2 and valid UTF-8 texts that say something; the preparation of what it
// parsed may end it with status 1 or 2 and such texts too; hiding secrets in the argument
// block must leave its length and every byte outside password values alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "argv_hiding.hpp"
#include "grammar.hpp"
#include "prepare.hpp"
#include "velk/text/utf8.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Standard input, the terminal and files stay untouched: a generated `--message-file
// /dev/zero` or `--password-stdin` must not read the fuzzer's own.
class FixedInputs final : public velk::roomdeck::Inputs {
 public:
  std::expected<std::string, std::string> stdin_line() override { return "line"; }
  std::expected<std::string, std::string> file(const std::string& path, std::size_t) override {
    if (path.size() % 2 == 0) return std::unexpected(std::string{"unreadable"});
    return "text";
  }
  std::expected<Typed, std::string> ask(std::string_view) override { return "typed"; }
  std::expected<Typed, std::string> confirm(std::string_view) override { return "y"; }
  void tell(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string block = "velk_roomdeck";
  block.push_back('\0');
  block.append(reinterpret_cast<const char*>(data), size);
  block.push_back('\0');

  std::vector<char*> argv;
  for (std::size_t at = 0; at < block.size(); at = block.find('\0', at) + 1) {
    argv.push_back(block.data() + at);
  }
  std::vector<std::string_view> args(argv.begin(), argv.end());

  const velk::roomdeck::Console console({0, false}, {1, false}, {2, false});
  auto outcome = velk::roomdeck::parse(std::span<const std::string_view>{args}, console);
  const auto said = [](const velk::roomdeck::Outcome& exit) {
    require(velk::text::check_utf8(exit.out).valid && velk::text::check_utf8(exit.err).valid);
    require(!exit.out.empty() || !exit.err.empty());
  };
  if (auto* exit = std::get_if<velk::roomdeck::Outcome>(&outcome)) {
    require(exit->status == 0 || exit->status == 2);
    said(*exit);
    return 0;
  }
  auto& cli = std::get<velk::roomdeck::Cli>(outcome);
  FixedInputs inputs;
  velk::events::Secrets secrets;
  if (auto ended = velk::roomdeck::prepare(cli, {console, inputs, secrets, "velk_roomdeck"})) {
    require(ended->status == 1 || ended->status == 2);
    said(*ended);
  }

  const std::string before = block;
  const auto& spans = cli.secrets_in_argv;
  velk::roomdeck::hide_secrets(static_cast<int>(argv.size()), argv.data(), spans);
  require(block.size() == before.size());
  for (std::size_t i = 0; i < block.size(); ++i) {
    require(block[i] == before[i] || (block[i] == 'x' && before[i] != '\0'));
  }
  return 0;
}
