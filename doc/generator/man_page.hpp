#pragma once
// The man page: the hand-written roff source with its synopsis and its OPTIONS, COMMANDS,
// ENVIRONMENT and EXAMPLES sections written from the grammar.
#include <expected>
#include <string>
#include <string_view>

#include "grammar_doc.hpp"

namespace velk::doc {

/// `source` with the lines "@SYNOPSIS@" (the first form of the synopsis), "@OPTIONS@",
/// "@COMMANDS@", "@ENVIRONMENT@" and "@EXAMPLES@" replaced by those sections and every
/// "@VERSION@" by the version. Fails, naming it, when a marker line is missing or an
/// option has neither a help text nor a sentence of the page's own.
std::expected<std::string, std::string> man_page(const roomdeck::GrammarDoc& grammar,
                                                 std::string_view source);

/// Text made safe for a roff text line: backslashes and hyphens escaped, and a leading
/// period or apostrophe kept from being read as a request.
std::string roff_text(std::string_view text);

}  // namespace velk::doc
