#pragma once
// A text the user typed (an argument, a file name), as a message about it quotes it.
#include <string>
#include <string_view>

namespace velk::roomdeck {

/// `typed` as it is when standard error is not a terminal; on a terminal as the terminal
/// rule writes it, a line feed as \n included. The entry keeps the line ends of every
/// message it writes to a terminal, so a line feed typed inside an argument can be told
/// from them only where the argument goes into the message.
std::string typed_text(std::string_view typed);

}  // namespace velk::roomdeck
