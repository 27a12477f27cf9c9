/*
 * Turns the raw bytes of an access ACL into the users and groups it lets write. A first pass
 * checks the form and gathers the entries the mask bounds; a second applies the mask, which may
 * come after them in the value. A value of the wrong form gives nullopt, not a partial answer.
 */
#include "acl.hpp"

#include <cstdint>

namespace velk::paths::detail {
namespace {

constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeader = 4;
constexpr std::size_t kEntry = 8;

enum Tag : std::uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20,
};
constexpr std::uint16_t kWrite = 2;

// Works from the last byte down, so 02 00 00 00 gives 2 whatever the host's byte order.
std::uint32_t little_endian(std::string_view bytes) {
  std::uint32_t out = 0;
  for (std::size_t i = bytes.size(); i-- > 0;)
    out = (out << 8) | static_cast<unsigned char>(bytes[i]);
  return out;
}

}  // namespace

std::optional<AclWriters> acl_writers(std::string_view value) {
  if (value.size() < kHeader || (value.size() - kHeader) % kEntry != 0 ||
      little_endian(value.substr(0, kHeader)) != kVersion) {
    return std::nullopt;
  }
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  std::vector<Entry> entries;
  // Without a mask entry (a minimal ACL) nothing bounds the group class.
  std::uint16_t mask = 07;
  for (std::size_t at = kHeader; at < value.size(); at += kEntry) {
    const std::string_view entry = value.substr(at, kEntry);
    const Entry e{static_cast<std::uint16_t>(little_endian(entry.substr(0, 2))),
                  static_cast<std::uint16_t>(little_endian(entry.substr(2, 2))),
                  little_endian(entry.substr(4, 4))};
    switch (e.tag) {
      case kMask:
        mask = e.perm;
        break;
      case kUserObj:
      case kOther:
        break;
      case kUser:
      case kGroup:
      case kGroupObj:
        entries.push_back(e);
        break;
      default:
        return std::nullopt;
    }
  }
  AclWriters out;
  for (const Entry& e : entries) {
    // The write bit must be in both: perm 07 under mask 05 gives 07 & 05 & 2 = 0, and the entry is
    // dropped.
    if (!(e.perm & mask & kWrite)) continue;
    if (e.tag == kUser) out.users.push_back(e.id);
    if (e.tag == kGroup) out.groups.push_back(e.id);
    if (e.tag == kGroupObj) out.owning_group = true;
  }
  return out;
}

}  // namespace velk::paths::detail
