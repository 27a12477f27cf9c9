#pragma once
// Where the text of a JSON array can be cut between whole elements while it arrives,
// found by following strings and brackets only, so that a Reader can validate and read
// each run of elements as it is complete and the text of the run can then go:
//
//   json::ElementCuts cuts;   // over the text after the array's `[`
//   text += piece;
//   cuts.scan(text);
//   if (cuts.cut() > 0) { read "[" + text[0, cut - 1) + "]"; text.erase(0, cut); cuts.dropped(); }
//
// A cut lies just past the comma after an element, once the next element has begun: the
// text left after it then reads as the text after a `[` does, so a Reader given the array
// with runs cut out meets every fault at the same place of what remains (a trailing
// comma included). Nothing is validated here; text that is no JSON gives cuts that a
// Reader refuses.

#include <cstddef>
#include <string_view>

namespace velk::json {

class ElementCuts {
 public:
  /// Scans what `text` holds beyond what earlier calls scanned: the array's text after its
  /// `[`, without the runs dropped.
  void scan(std::string_view text) noexcept;
  /// Where the last run of whole elements found ends, just past its last comma; 0 for none.
  std::size_t cut() const noexcept { return cut_; }
  /// The array's closing bracket was met, or a closing bracket it did not open, or a
  /// comma after no element: no cut comes after `cut()`.
  bool ended() const noexcept { return ended_; }
  /// The text before `cut()` was dropped: what remains is scanned on from its start.
  void dropped() noexcept;

 private:
  // A bracket or comma at text[i], outside strings.
  void at_level(std::string_view text, std::size_t i) noexcept;
  // Whether text[from, to) holds more than blanks.
  static bool filled(std::string_view text, std::size_t from, std::size_t to) noexcept;

  std::size_t at_ = 0;     // the next byte to scan
  std::size_t comma_ = 0;  // just past the last comma between elements, not yet a cut; 0: none
  std::size_t cut_ = 0;
  std::size_t depth_ = 0;  // brackets open within the element being scanned
  bool in_string_ = false;
  bool ended_ = false;
};

}  // namespace velk::json
