#pragma once
// Pretty JSON of text a Reader has accepted, written element by element straight from the
// text: what nlohmann's dump(2) of the generic value writes (members in name order by
// bytes, the last of duplicates kept, strings and numbers as the generic value prints
// them), without building that value for more than one element at a time.

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velk::json {

/// Appends the array `array` (accepted JSON text) as dump(2) writes it, plus "\n". `each`
/// runs after every element, so that the caller may pass the text on in pieces, and ends
/// the writing by returning false.
void write_pretty_list(std::string_view array, std::string& out, const std::function<bool()>& each);

/// The same for an array of the elements `elements` (each accepted JSON text), in order.
void write_pretty_elements(std::span<const std::string_view> elements, std::string& out,
                           const std::function<bool()>& each);

}  // namespace velk::json
