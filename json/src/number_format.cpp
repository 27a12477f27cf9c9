#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

namespace velk::json::detail {
namespace {
// Decimal exponent of the leading significant digit, saturated; decides whether an
// out-of-range token overflowed or underflowed.
long leading_exponent(const char* p, const char* end) {
  if (p != end && *p == '-') ++p;
  long int_digits = 0;
  bool seen_nonzero = false;
  long zeros_after_point = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (p != end && *p == '.') {
    for (++p; p != end && *p >= '0' && *p <= '9'; ++p) {
      if (!seen_nonzero) {
        if (*p == '0') {
          ++zeros_after_point;
        } else {
          seen_nonzero = true;
        }
      }
    }
  }
  long exp = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      if (exp < 1000000000) exp = exp * 10 + (*p - '0');
    }
    if (negative) exp = -exp;
  }
  if (!seen_nonzero) return -1;
  return (int_digits > 0 ? int_digits : -zeros_after_point) + exp;
}
}  // namespace

bool parse_double(const char* begin, const char* end, double& out) {
  const auto [ptr, ec] = std::from_chars(begin, end, out);
  if (ec == std::errc()) return ptr == end;
  if (ec != std::errc::result_out_of_range) return false;
  if (leading_exponent(begin, end) > 0) return false;
  out = *begin == '-' ? -0.0 : 0.0;
  return true;
}

void write_double(std::string& out, double value) {
  // nlohmann's own form (1.0, 1e+100, 1000000000000000.0), so that values look alike
  // whichever writer printed them. Non-finite values come out as null.
  out += nlohmann::json(value).dump();
}

}  // namespace velk::json::detail
