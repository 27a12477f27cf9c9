/*
 * Measures edits between two names with a table over their prefixes, and picks the nearest name
 * within a limit that grows with the typed length.
 */
#include "typo.hpp"

#include <algorithm>
#include <vector>

namespace velk::roomdeck {

std::size_t typo_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapped neighbours cost one edit: "craete" is 1 from "create", where two substitutions
      // would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string_view nearest_name(std::string_view typed, std::span<const std::string_view> names) {
  // Up to five characters allow one edit, six allow two.
  const std::size_t allowed = std::max<std::size_t>(1, typed.size() / 3);
  std::string_view best;
  // Starting one past the limit admits a distance equal to it; the strict comparison below keeps
  // the first of equals.
  std::size_t best_distance = allowed + 1;
  for (std::string_view name : names) {
    const std::size_t d = typo_distance(typed, name);
    if (d > 0 && d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace velk::roomdeck
