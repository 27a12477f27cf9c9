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
// value; include <nlohmann/json.hpp> where it is used), RawValue (valid JSON text kept
// as it is), std::optional<T> for an optional member (absent: left out when writing;
// missing or null: absent when reading), and std::optional<Nullable<T>> for an optional
// member that may also be written as null.
//
// Writing: compact (`to_string`) or pretty (`to_pretty_string`, two-space indent, no
// final line feed), members in declared order, absent optional members left out.
// Reading: a JSON object whose members are matched by name (others skipped but
// validated, a member twice an error, the first missing required member in declared
// order an error, null the same as absent for optional members), or a JSON array of
// the members' values in declared order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velk/json/reader.hpp"

namespace velk::json {

template <class T>
struct Record;

template <class C, class M>
struct Member {
  using type = M;
  std::string_view name;
  M C::*ptr;
};

template <class C, class M>
constexpr Member<C, M> member(std::string_view name, M C::*ptr) {
  return {name, ptr};
}

/// A value that may be null; `std::optional<Nullable<T>>` is an optional member that
/// is left out when absent and written as null when present but empty.
template <class T>
struct Nullable : std::optional<T> {
  using std::optional<T>::optional;
  using std::optional<T>::operator=;
};

/// JSON text that is already valid, kept as it is: read as the validated span of the
/// input (it points into the input), written unchanged.
struct RawValue {
  std::string_view text;
};

/// Appends `text` as a JSON string: \" \\ \n \t \r \b \f, other control characters as
/// \u00XX; the solidus, DEL and non-ASCII bytes as they are.
void write_string(std::string& out, std::string_view text);

/// Appends the diagnostic rendering of a generic value: Null, Bool(true), Number(1),
/// String("x"), Array [..], Object {"k": ..}.
void write_debug(std::string& out, const nlohmann::json& value);

/// Where written JSON goes and how: indent 0 is compact.
struct Out {
  std::string& text;
  int indent = 0;
  int depth = 0;
};

namespace detail {

// The plain functions the templates below pack their arguments for.
bool read_scalar(Reader& r, bool& v);
bool read_scalar(Reader& r, std::string& v);
bool read_scalar(Reader& r, std::int64_t& v);
bool read_scalar(Reader& r, std::uint64_t& v);
bool read_scalar(Reader& r, nlohmann::json& v);
bool read_scalar(Reader& r, std::map<std::string, std::string>& v);
bool read_scalar(Reader& r, RawValue& v);
void write_scalar(Out& o, bool v);
void write_scalar(Out& o, const std::string& v);
void write_scalar(Out& o, std::int64_t v);
void write_scalar(Out& o, std::uint64_t v);
void write_scalar(Out& o, const nlohmann::json& v);
void write_scalar(Out& o, const std::map<std::string, std::string>& v);
void write_scalar(Out& o, RawValue v);
void write_null(Out& o);

void open(Out& o, char bracket);
void item(Out& o, bool first);
void close(Out& o, char bracket, bool empty);

struct MemberInfo {
  std::string_view name;
  bool (*read)(Reader& r, void* record);
  void (*write)(Out& o, const void* record);
  bool (*present)(const void* record);  // null: always written
  void (*set_null)(void* record);       // null: required, a JSON null is read as a value
};

struct RecordInfo {
  std::string_view name;
  const MemberInfo* members;
  std::size_t count;
};

bool read_record(Reader& r, void* record, const RecordInfo& info);

/// Big lists reserve their memory once, from the length guessed after this many
/// elements, in place of growing by copies (which would double the peak memory).
inline constexpr std::size_t kSampleElements = 16;

/// The capacity to reserve for a list whose first `count` elements took the bytes
/// from `first_start` to the position: guessed from the rest of the input, never more
/// than the size of that rest in memory; `count` for all but the document's first big
/// list near the top (so that nested lists cannot each reserve that much).
std::size_t capacity_hint(Reader& r, std::size_t first_start, std::size_t count,
                          std::size_t element_size);
void write_record(Out& o, const void* record, const RecordInfo& info);

template <class T>
concept Declared = requires {
  Record<T>::name;
  Record<T>::members;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsNullable : std::false_type {};
template <class T>
struct IsNullable<Nullable<T>> : std::true_type {};

}  // namespace detail

template <class T>
struct Codec {
  static bool read(Reader& r, T& v) { return detail::read_scalar(r, v); }
  static void write(Out& o, const T& v) { detail::write_scalar(o, v); }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& v) {
    if (!r.begin_array()) return false;
    std::size_t start = 0;
    while (r.next_element()) {
      if (v.empty()) start = r.offset();
      if (v.size() == detail::kSampleElements) {
        v.reserve(detail::capacity_hint(r, start, v.size(), sizeof(T)));
      }
      v.emplace_back();
      if (!Codec<T>::read(r, v.back())) return false;
    }
    return r.ok();
  }
  static void write(Out& o, const std::vector<T>& v) {
    detail::open(o, '[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      detail::item(o, i == 0);
      Codec<T>::write(o, v[i]);
    }
    detail::close(o, ']', v.empty());
  }
};

/// Null is the empty value, otherwise the value.
template <class T>
struct NullableCodec {
  template <class Opt>
  static bool read(Reader& r, Opt& v) {
    if (r.consume_null()) {
      v.reset();
      return true;
    }
    v.emplace();
    return Codec<T>::read(r, *v);
  }
  template <class Opt>
  static void write(Out& o, const Opt& v) {
    if (v) {
      Codec<T>::write(o, *v);
    } else {
      detail::write_null(o);
    }
  }
};
template <class T>
struct Codec<std::optional<T>> : NullableCodec<T> {};
template <class T>
struct Codec<Nullable<T>> : NullableCodec<T> {};

namespace detail {

template <class T, std::size_t I>
struct MemberOps {
  static constexpr auto& decl = std::get<I>(Record<T>::members);
  using M = typename std::remove_cvref_t<decltype(decl)>::type;

  static M& field(void* record) { return static_cast<T*>(record)->*(decl.ptr); }
  static const M& field(const void* record) { return static_cast<const T*>(record)->*(decl.ptr); }

  static bool read(Reader& r, void* record) {
    if constexpr (IsOptional<M>::value) {
      auto& f = field(record);
      f.emplace();
      return Codec<typename M::value_type>::read(r, *f);
    } else {
      return Codec<M>::read(r, field(record));
    }
  }
  static void write(Out& o, const void* record) {
    if constexpr (IsOptional<M>::value) {
      Codec<typename M::value_type>::write(o, *field(record));
    } else {
      Codec<M>::write(o, field(record));
    }
  }
  static bool present(const void* record) { return field(record).has_value(); }
  static void set_null(void* record) {
    // An optional member read as null is absent, a nullable one present but empty.
    if constexpr (IsNullable<typename M::value_type>::value) {
      field(record).emplace();
    } else {
      field(record).reset();
    }
  }

  static constexpr MemberInfo info() {
    if constexpr (IsOptional<M>::value) {
      return {decl.name, &read, &write, &present, &set_null};
    } else {
      return {decl.name, &read, &write, nullptr, nullptr};
    }
  }
};

template <class T, std::size_t... I>
constexpr std::array<MemberInfo, sizeof...(I)> member_infos(std::index_sequence<I...>) {
  return {MemberOps<T, I>::info()...};
}

template <class T>
inline constexpr auto kMembers =
    member_infos<T>(std::make_index_sequence<
                    std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::members)>>>{});

template <class T>
inline constexpr RecordInfo kRecordInfo{Record<T>::name, kMembers<T>.data(), kMembers<T>.size()};

}  // namespace detail

template <detail::Declared T>
struct Codec<T> {
  static_assert(detail::kMembers<T>.size() <= 64, "a record has at most 64 members");
  static bool read(Reader& r, T& v) { return detail::read_record(r, &v, detail::kRecordInfo<T>); }
  static void write(Out& o, const T& v) { detail::write_record(o, &v, detail::kRecordInfo<T>); }
};

/// Reads one value of `T` at the reader's position.
template <class T>
bool read(Reader& r, T& v) {
  return Codec<T>::read(r, v);
}

/// Reads `text` as exactly one value of `T` (whitespace around it allowed).
template <class T>
std::expected<T, ReadError> read(std::string_view text) {
  Reader r(text);
  T v{};
  Codec<T>::read(r, v);
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return v;
}

/// Appends `v` as compact JSON.
template <class T>
void write(std::string& out, const T& v) {
  Out o{out, 0, 0};
  Codec<T>::write(o, v);
}

/// Appends `v` as pretty JSON (two-space indent, "key": value), without a final line feed.
template <class T>
void write_pretty(std::string& out, const T& v) {
  Out o{out, 2, 0};
  Codec<T>::write(o, v);
}

template <class T>
std::string to_string(const T& v) {
  std::string out;
  write(out, v);
  return out;
}

template <class T>
std::string to_pretty_string(const T& v) {
  std::string out;
  write_pretty(out, v);
  return out;
}

}  // namespace velk::json
