// velk_roomdeck_doc <output dir> <man page source> <date>: writes the shell completions and
// the man page of the tool from its grammar, so that they cannot fall behind it. The date
// is the source's, not the build's, so that two builds write the same page.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "completions.hpp"
#include "grammar_doc.hpp"
#include "man_page.hpp"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "velk_roomdeck_doc: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: velk_roomdeck_doc <output dir> <man page source> <date>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::ifstream source{argv[2], std::ios::binary};
  if (!source) {
    std::fprintf(stderr, "velk_roomdeck_doc: cannot read %s\n", argv[2]);
    return 1;
  }
  const std::string hand_written{std::istreambuf_iterator<char>{source}, {}};
  const auto grammar = velk::roomdeck::describe_grammar();
  auto page = velk::doc::man_page(grammar, hand_written);
  if (!page) {
    std::fprintf(stderr, "velk_roomdeck_doc: %s: %s\n", argv[2], page.error().c_str());
    return 1;
  }
  const std::string_view date = argv[3];
  for (auto at = page->find("@DATE@"); at != std::string::npos; at = page->find("@DATE@", at)) {
    page->replace(at, 6, date);
  }
  const std::string& name = grammar.program;
  bool ok = write_file(dir / name, velk::doc::bash_completion(grammar));
  ok = write_file(dir / ("_" + name), velk::doc::zsh_completion(grammar)) && ok;
  ok = write_file(dir / (name + ".fish"), velk::doc::fish_completion(grammar)) && ok;
  ok = write_file(dir / (name + ".1"), *page) && ok;
  return ok ? 0 : 1;
}
