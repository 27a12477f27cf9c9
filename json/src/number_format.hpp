#pragma once
// Doubles in and out of JSON text, locale-independent.

#include <string>

namespace velk::json::detail {

/// Parses a JSON number token; false when its magnitude is beyond a double's range
/// (tiny values become zero).
bool parse_double(const char* begin, const char* end, double& out);

/// Text that reads back as `value`, always with a fraction or an exponent ("1.0", "1.5",
/// "1e+100"), so that it reads back as a floating point number.
void write_double(std::string& out, double value);

}  // namespace velk::json::detail
