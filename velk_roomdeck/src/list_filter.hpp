#pragma once
#include <optional>
#include <string>

namespace velk::roomdeck {

/// The elements a listing keeps, all of whose conditions hold; the empty filter keeps
/// every element, any other only objects.
struct ListFilter {
  bool admins = false;                // `is_admin` is true
  std::optional<bool> deactivated{};  // `deactivated` is true, or (false) is not
  std::string match{};  // in the listing's searched text members, ASCII letters of either case
  bool any() const { return admins || deactivated || !match.empty(); }
  bool operator==(const ListFilter&) const = default;
};

}  // namespace velk::roomdeck
