#pragma once
// Pretty JSON of text a Reader has accepted, written element by element straight from the
// text: what nlohmann's dump(2) of the generic value writes (members in name order by
// bytes, the last of duplicates kept, strings and numbers as the generic value prints
// them), without building that value for more than one element at a time.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velk::json {

/// Appends the array `array` (accepted JSON text) as dump(2) writes it, plus "\n". `each`
/// runs after every element, so that the caller may pass the text on in pieces, and ends
/// the writing by returning false.
void write_pretty_list(std::string_view array, std::string& out, const std::function<bool()>& each);

/// The same for an array given element by element (each accepted JSON text), as they
/// come: `element` appends one, `finish` the end of the array.
class PrettyList {
 public:
  explicit PrettyList(std::string& out);
  ~PrettyList();
  PrettyList(const PrettyList&) = delete;
  PrettyList& operator=(const PrettyList&) = delete;

  void element(std::string_view text);
  void finish();

 private:
  struct Writers;
  std::string& out_;
  std::unique_ptr<Writers> writers_;
  bool first_ = true;
};

/// Elements (each accepted JSON text) written one at a time as dump() writes them, without
/// blanks; the member layouts found carry over from element to element.
class CompactElements {
 public:
  explicit CompactElements(std::string& out);
  ~CompactElements();
  CompactElements(const CompactElements&) = delete;
  CompactElements& operator=(const CompactElements&) = delete;

  void element(std::string_view text);

 private:
  struct Writers;
  std::string& out_;
  std::unique_ptr<Writers> writers_;
};

/// Appends `json`, accepted JSON text, without the blanks between its tokens.
void compact(std::string_view json, std::string& out);

}  // namespace velk::json
