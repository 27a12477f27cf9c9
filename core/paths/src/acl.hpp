#pragma once
// The access ACL of a file as Linux keeps it, in the `system.posix_acl_access` attribute.
#include <optional>
#include <string_view>
#include <vector>

namespace velk::paths::detail {

inline constexpr const char* kAccessAcl = "system.posix_acl_access";

/// Whom an access ACL lets write, within its mask.
struct AclWriters {
  std::vector<unsigned> users;   ///< named users
  std::vector<unsigned> groups;  ///< named groups
  bool owning_group = false;     ///< the file's own group
};

/// Reads the attribute's value: a version 2 header, then entries of tag, permissions and
/// id, all little-endian. nullopt when the value is not of that form.
std::optional<AclWriters> acl_writers(std::string_view value);

}  // namespace velk::paths::detail
