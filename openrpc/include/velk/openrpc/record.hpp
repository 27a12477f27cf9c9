#pragma once
// The record codec: a record's members are declared once and that one declaration
// drives both writing and reading. A declaration looks like this:
//
//   struct HealthOutput {
//     bool healthy = false;
//     std::optional<std::string> profile;
//     ...
//   };
//   template <>
//   struct velk::json::Record<HealthOutput> {
//     static constexpr std::string_view name = "HealthOutput";  // "struct HealthOutput"
//     static constexpr auto members = std::tuple{
//         velk::json::member("healthy", &HealthOutput::healthy),
//         velk::json::member("profile", &HealthOutput::profile),
//     };
//   };
//
// Member types: bool, std::string, std::int64_t, std::uint64_t, std::vector<T>,
// std::map<std::string, std::string>, another declared record, nlohmann::json (any
// value), std::optional<T> for an optional member (absent: left out when writing;
// missing or null: absent when reading), and std::optional<Nullable<T>> for an
// optional member that may also be written as null.
//
// THIS FILE IS A PLACEHOLDER FOR THE DECLARATION FORM; the codec fills it in.

#include <string_view>
#include <tuple>

namespace velk::json {

template <class T>
struct Record;

template <class C, class M>
struct Member {
  std::string_view name;
  M C::* ptr;
};

template <class C, class M>
constexpr Member<C, M> member(std::string_view name, M C::* ptr) {
  return {name, ptr};
}

}  // namespace velk::json
