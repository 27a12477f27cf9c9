#pragma once
// The secret values this process sends (passwords). Everything the process writes about
// its work (events, log lines, error texts) is masked through them.
#include <cstddef>
#include <string>
#include <string_view>

namespace velk::events {

/// Remembers `value` as a secret for the rest of the process. Values shorter than
/// `kMinMaskedSecret` bytes are not remembered: masking them by value would garble
/// ordinary text; member-name redaction still hides them.
void add_secret(std::string_view value);

inline constexpr std::size_t kMinMaskedSecret = 4;

/// True once any secret is remembered; cheap, for a check before masking.
bool has_secrets();

/// `text` with every occurrence of a remembered secret replaced by "***": raw, and as the
/// writers of JSON and of debugging forms escape it (`\"`, `\\`, `\n`, `\u00e9` or a
/// surrogate pair, `\u{1b}`), also when such a text is quoted again, up to three times.
std::string mask_secrets(std::string_view text);

}  // namespace velk::events
