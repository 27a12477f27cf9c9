#pragma once
// The secrets of one run: the values it sends (passwords) and the names of the members that
// carry them. Everything the run writes about its work (events, log lines, error texts, the
// command's output) is masked through them.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velk::events {

/// Values shorter than this are masked only under a member name: masking them by value
/// would garble ordinary text. A cut text loses a tail of at least this many bytes that
/// starts a value.
inline constexpr std::size_t kMinMaskedSecret = 4;

/// How a text to mask is laid out.
enum class TextForm {
  /// Anything: a line, a diagnostic, a trace.
  text,
  /// Complete JSON values, as the command's `--json` output: masked only inside string
  /// values, so that it stays JSON, and a literal, a number or a member name that a secret
  /// happens to spell stays as it is.
  json,
};

/// Filled once the command line is read, before anything is written; only read after
/// that, so it takes no lock.
class Secrets {
 public:
  /// A value to mask wherever it shows.
  void add_value(std::string_view value);
  /// The name of a member whose string value is hidden wherever a text shows the member
  /// ("password").
  void add_member(std::string_view name);

  /// The member names.
  const std::vector<std::string>& members() const { return members_; }
  /// True when nothing is to be masked; cheap, for a check before masking.
  bool empty() const { return values_.empty() && members_.empty(); }

  /// `text` with "***" in place of
  /// - every value, raw and as the writers of JSON and of debugging forms escape it (`\"`,
  ///   `\\`, `\n`, `\u00e9` or a surrogate pair, `\u{1b}`), also when such a text is quoted
  ///   again, up to three times;
  /// - at a cut (the end of the text, or where "…" marks one), a tail of at least
  ///   kMinMaskedSecret bytes that is the start of a value, in the same forms;
  /// - the string value of a member named by `add_member`, in JSON (`"password":"p3x"`), in
  ///   a debugging form (`"password": String("p3x")`), or in either quoted again.
  std::string mask(std::string_view text, TextForm form = TextForm::text) const;

  /// `text` masked as `mask` does, in place; left alone, nothing copied, where no secret
  /// can be.
  void mask_in_place(std::string& text, TextForm form = TextForm::text) const;

 private:
  // True when something was masked: then `out` holds the masked text.
  bool mask_into(std::string_view text, TextForm form, std::string& out) const;

  std::vector<std::string> values_;  // longest first, so that the longest match wins
  std::array<bool, 256> first_{};    // bytes a value starts with
  std::vector<std::string> members_;
};

}  // namespace velk::events
