// Any bytes through decode_response: never a crash, an exception, a hang or unbounded
// memory. Cross-checks: the typed path against the generic path, decoding the result
// during the envelope's reading against decoding it afterwards, every way of reading a
// document against the others, the flat reading of objects against the Reader, and the
// generic reading against nlohmann's own parser.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "flat_object.hpp"
#include "velk/json/list_index.hpp"
#include "velk/json/pretty.hpp"
#include "velk/openrpc/envelope.hpp"

namespace {

struct Inner {
  std::optional<std::string> name;
  std::optional<std::vector<std::int64_t>> values;
};

struct Probe {
  std::int64_t code = 0;
  std::optional<std::string> text;
  std::optional<std::uint64_t> count;
  std::optional<bool> flag;
  std::optional<Inner> inner;
  std::optional<nlohmann::json> any;
};

}  // namespace

template <>
struct velk::json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto members =
      std::tuple{member("name", &Inner::name), member("values", &Inner::values)};
};

template <>
struct velk::json::Record<Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto members = std::tuple{
      member("code", &Probe::code), member("text", &Probe::text),   member("count", &Probe::count),
      member("flag", &Probe::flag), member("inner", &Probe::inner), member("any", &Probe::any),
  };
};

namespace {

using namespace velk;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kResultPrefix = "Failed to deserialize result: ";

bool is_result_error(const rpc::OpenRpcError& e) {
  return e.kind == rpc::ErrorKind::Deserialization && e.text.starts_with(kResultPrefix);
}

// The generic reading of `text` agrees with skipping it and with nlohmann's parser,
// which differs only by having no nesting limit, by skipping a byte order mark and by
// taking a NUL byte for the end of the input.
void check_generic(std::string_view text) {
  auto ours = json::read<nlohmann::json>(text);
  json::Reader skipper(text);
  skipper.skip_value();
  auto skipped = skipper.finish();
  check(ours.has_value() == skipped.has_value());
  if (!ours) check(ours.error().message == skipped.error().message);

  const auto theirs = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (ours) {
    check(!theirs.is_discarded());
    check(*ours == theirs);
    // Written back, it reads back the same.
    auto again = json::read<nlohmann::json>(json::to_string(*ours));
    check(again && *again == *ours);
  } else if (!theirs.is_discarded()) {
    check(ours.error().message == "recursion limit exceeded" || text.starts_with("\xef\xbb\xbf") ||
          text.find('\0') != std::string_view::npos);
  }
}

// The typed record agrees with the generic value of the same result.
void check_typed(const Probe& typed, const nlohmann::json& generic) {
  const auto written = nlohmann::json::parse(json::to_string(typed), nullptr, false);
  check(written.is_object());
  static constexpr std::string_view kNames[] = {"code", "text", "count", "flag", "inner", "any"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const std::string name(kNames[i]);
    const nlohmann::json* source = nullptr;
    if (generic.is_object() && generic.contains(name)) source = &generic[name];
    if (generic.is_array() && i < generic.size()) source = &generic[i];
    if (written.contains(name)) {
      check(source != nullptr);
      if (name != "inner") check(written[name] == *source);  // nested: members may be dropped
    } else {
      check(source == nullptr || source->is_null());
    }
  }
  auto back = json::read<Probe>(json::to_string(typed));
  check(back && json::to_string(*back) == json::to_string(typed));
}

struct ListFields {
  static constexpr std::array<std::string_view, 2> texts = {"text", "a"};
  static constexpr std::array<std::string_view, 2> flags = {"flag", "b"};
};

// Reading a list once for rendering agrees with the generic reading: the same failures
// with the same messages, and per element the texts and flags the generic value holds,
// and the pretty text its dump(2) writes.
void check_list(std::string_view body, const rpc::RpcResult<nlohmann::json>& generic) {
  auto list = rpc::decode_response<json::ListIndexOf<ListFields>>(body);
  auto values = rpc::decode_response<std::vector<nlohmann::json>>(body);
  check(list.has_value() == values.has_value());
  if (!list) {
    check(list.error().message() == values.error().message());
    check(list.error().diagnostic() == values.error().diagnostic());
    return;
  }
  check(generic && generic->is_array() && list->size() == generic->size());
  constexpr std::string_view kAbsent = "\xff";  // never valid UTF-8, so never a text
  std::size_t i = 0;
  for (const json::ListElement& got_element : *list) {
    check(i < generic->size());
    const nlohmann::json& element = (*generic)[i++];
    for (std::size_t f = 0; f < ListFields::texts.size(); ++f) {
      const std::string name(ListFields::texts[f]);
      std::string want(kAbsent), got;
      if (element.is_object() && element.contains(name) && element[name].is_string()) {
        want = element[name].get<std::string>();
      }
      got_element.append_text(f, kAbsent, got);
      check(got == want);
      // The kind of any value, and the text of a string or another value.
      const nlohmann::json* value =
          element.is_object() && element.contains(name) ? &element[name] : nullptr;
      const json::ValueKind kind = got_element.kind(f);
      check(kind == (value == nullptr     ? json::ValueKind::missing
                     : value->is_string() ? json::ValueKind::string
                     : value->is_null()   ? json::ValueKind::null
                     : *value == true     ? json::ValueKind::true_value
                     : *value == false    ? json::ValueKind::false_value
                                          : json::ValueKind::other));
      if (kind == json::ValueKind::string || kind == json::ValueKind::other) {
        check(json::read<nlohmann::json>(got_element.json(f)).value_or(nullptr) == *value);
      }
    }
    for (std::size_t f = 0; f < ListFields::flags.size(); ++f) {
      const std::string name(ListFields::flags[f]);
      const bool want = element.is_object() && element.contains(name) && element[name] == true;
      check(got_element.flag(f) == want);
    }
  }
  check(i == generic->size());
  std::string pretty;
  json::write_pretty_list(list->text(), pretty, [] { return true; });
  check(pretty == generic->dump(2) + "\n");

  // Kept as read: the objects whose first flag is true, printed as the generic value of
  // just those.
  json::ListIndex kept(
      {.texts = ListFields::texts, .flags = ListFields::flags},
      [](const json::ListElement& e) { return e.flag(0); }, true);
  check(rpc::decode_response_into(body, kept).has_value());
  nlohmann::json want = nlohmann::json::array();
  for (const auto& element : *generic) {
    if (element.is_object() && element.contains("flag") && element["flag"] == true) {
      want.push_back(element);
    }
  }
  check(kept.size() == want.size() && kept.total() == generic->size());
  pretty.clear();
  json::PrettyList writer(pretty);
  std::string compact, compact_want;
  json::CompactElements compact_writer(compact);
  for (const json::ListElement& e : kept) {
    writer.element(e.text());
    compact_writer.element(e.text());
  }
  writer.finish();
  check(pretty == want.dump(2) + "\n");
  for (const auto& element : want) compact_want += element.dump();
  check(compact == compact_want);
}

// The escapes of a string value's text, quotes included, as the flat reading tells them.
json::detail::Escapes escapes_of(std::string_view value) {
  using json::detail::Escapes;
  Escapes found = Escapes::none;
  for (std::size_t i = 0; value.starts_with('"') && i < value.size(); ++i) {
    if (value[i] != '\\') continue;
    const char next = ++i < value.size() ? value[i] : '\0';
    found = next == '/' || next == 'u' ? Escapes::rewritten
            : found == Escapes::none   ? Escapes::same
                                       : found;
  }
  return found;
}

// The flat reading of an object, tried wherever one may start, agrees with the Reader:
// when it takes the text, the Reader accepts exactly that text as an object of the same
// members and values, and the reading for accepted text finds the same.
void check_flat(std::string_view body) {
  using json::detail::Checks;
  using json::detail::FlatMember;
  const char* const end = body.data() + body.size();
  for (std::size_t at = body.find('{'); at != std::string_view::npos; at = body.find('{', at + 1)) {
    std::vector<FlatMember> members, again;
    const char* const past = json::detail::scan_flat_object<Checks::all>(
        body.data() + at, end, [&](const FlatMember& m) { members.push_back(m); });
    if (past == nullptr) continue;
    json::Reader r(body.substr(at, static_cast<std::size_t>(past - body.data()) - at));
    check(r.begin_object());
    std::string_view key, raw;
    std::size_t i = 0;
    while (r.next_key(key)) {
      check(i < members.size() && key == members[i].name);
      check(r.skip_value(&raw) && raw.data() == members[i].value &&
            raw.data() + raw.size() == members[i].value_end);
      check(escapes_of(raw) == members[i].escapes);
      ++i;
    }
    check(r.finish() && i == members.size());
    check(json::detail::scan_flat_object<Checks::accepted>(
              body.data() + at, end, [&](const FlatMember& m) { again.push_back(m); }) == past);
    check(again.size() == members.size());
    for (std::size_t k = 0; k < again.size(); ++k) {
      check(again[k].name == members[k].name && again[k].value == members[k].value &&
            again[k].value_end == members[k].value_end && again[k].escapes == members[k].escapes);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check_generic(body);
  check_flat(body);

  auto typed = rpc::decode_response<Probe>(body);
  auto generic = rpc::decode_response<nlohmann::json>(body);
  check_list(body, generic);
  if (!generic) {
    // The envelope steps do not depend on the result type.
    check(!typed && !is_result_error(generic.error()));
    check(typed.error().message() == generic.error().message());
    check(typed.error().diagnostic() == generic.error().diagnostic());
    return 0;
  }
  if (typed) {
    check_typed(*typed, *generic);
  } else {
    check(is_result_error(typed.error()));
  }
  // Reading the result while reading the envelope gives what reading it afterwards gives.
  auto raw = rpc::decode_envelope(body);
  check(raw.has_value());
  auto later = json::read<Probe>(*raw);
  check(later.has_value() == typed.has_value());
  if (later) {
    check(json::to_string(*later) == json::to_string(*typed));
  } else {
    check(rpc::result_error(later.error()).message() == typed.error().message());
  }
  return 0;
}
