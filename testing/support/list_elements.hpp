#pragma once
// The elements of a JSON array as they stand in its text, for tests that hold a listing
// against each element read on its own.
#include <string_view>
#include <vector>

#include "velk/json/cursor.hpp"

namespace velk::testing {

/// Each element of `list` (accepted JSON text of an array) in a text of its own.
inline std::vector<std::string_view> element_texts(std::string_view list) {
  std::vector<std::string_view> texts;
  json::Cursor c(list);
  c.skip_ws();
  c.advance();  // [
  for (;;) {
    c.skip_ws();
    if (c.peek() == ']') return texts;
    texts.push_back(c.value());
    c.skip_ws();
    if (c.peek() == ',') c.advance();
  }
}

}  // namespace velk::testing
