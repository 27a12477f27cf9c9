#pragma once
// Shell completion scripts written from the grammar. Each holds the grammar as data and
// one walk over the words typed so far: commands and sub-commands on every level, the
// level's options and the global ones, and no option again once given (unless it counts)
// or once a conflicting one was. A value is offered from its source: file names and "-"
// for a <PATH>, the profiles the running proxy lists (`--timeout 0.5 profiles list
// --json`, quietly, nothing when it does not answer) for a <PROFILE>; any other value is
// the user's to type.
#include <string>

#include "grammar_doc.hpp"

namespace velk::doc {

/// For bash-completion: defines _<program> and registers it with `complete -F`.
std::string bash_completion(const roomdeck::GrammarDoc& grammar);

/// For zsh's completion system: the body of _<program>, starting with #compdef.
std::string zsh_completion(const roomdeck::GrammarDoc& grammar);

/// For fish: a function printing the candidates with descriptions, and the `complete`.
std::string fish_completion(const roomdeck::GrammarDoc& grammar);

}  // namespace velk::doc
