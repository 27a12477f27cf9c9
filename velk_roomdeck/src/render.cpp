#include "render.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/json/list_index.hpp"
#include "velk/json/pretty.hpp"
#include "velk/text/terminal.hpp"

namespace velk::roomdeck::render {
namespace {

// One indexed element as a layout writes it: its members by their names' positions.
class Element {
 public:
  Element(const json::ListElement& element, Text t) : element_(element), t_(t) {}

  // Text member `member`, or `fallback`.
  void text(std::size_t member, std::string_view fallback) const {
    if (!t_.terminal) {
      element_.append_text(member, fallback, t_.out);
      return;
    }
    std::string value;
    element_.append_text(member, fallback, value);
    t_.value(value);
  }
  bool flag(std::size_t member) const { return element_.flag(member); }
  // The layout's own words.
  std::string& out() const { return t_.out; }

 private:
  const json::ListElement& element_;
  Text t_;
};

// Each kind names its members once; the positions of the names are the layout's words
// for them.
struct Users {
  enum TextMember : std::size_t { user_id, displayname };
  enum FlagMember : std::size_t { is_admin, deactivated };
  static constexpr std::array<std::string_view, 1> shown = {"user_id"};
  static constexpr std::array<std::string_view, 1> searched = {"displayname"};
  static constexpr std::array<std::string_view, 2> flags = {"is_admin", "deactivated"};
  static constexpr std::array<std::size_t, 2> matched = {user_id, displayname};
  static constexpr std::array<std::size_t, 1> admin = {is_admin};
  static constexpr std::array<std::size_t, 1> inactive = {deactivated};

  static void line(const Element& e) {
    e.text(user_id, "");
    e.out() += e.flag(is_admin) ? " (admin) " : "  ";
    if (e.flag(deactivated)) e.out() += "(deactivated)";
    e.out() += '\n';
  }
};

struct Rooms {
  enum TextMember : std::size_t { room_id, name };
  static constexpr std::array<std::string_view, 2> shown = {"room_id", "name"};
  static constexpr std::array<std::size_t, 2> matched = {room_id, name};

  static void line(const Element& e) {
    e.text(room_id, "");
    e.out() += ' ';
    e.text(name, "(unnamed)");
    e.out() += '\n';
  }
};

struct Messages {
  enum TextMember : std::size_t { event_id, sender, body };
  static constexpr std::array<std::string_view, 3> shown = {"event_id", "sender", "body"};

  static void line(const Element& e) {
    e.out() += '[';
    e.text(event_id, "");
    e.out() += "] ";
    e.text(sender, "");
    e.out() += ": ";
    e.text(body, "");
    e.out() += '\n';
  }
};

// A kind of list: the text members its lines show and those only `--match` also reads
// (positions counting on from the shown ones), the flag members its lines show and the
// filters test, the line of one element, the noun of its count line (none: no count line),
// and by position the members each filter reads (a kind without one keeps no element by it).
struct Layout {
  std::span<const std::string_view> shown{};
  std::span<const std::string_view> searched{};
  std::span<const std::string_view> flags{};
  void (*line)(const Element&) = nullptr;
  std::string_view noun{};
  std::span<const std::size_t> matched{};  // of the shown and searched texts
  std::span<const std::size_t> admin{};    // of the flags
  std::span<const std::size_t> deactivated{};
};

constexpr Layout kUsers{.shown = Users::shown,
                        .searched = Users::searched,
                        .flags = Users::flags,
                        .line = Users::line,
                        .noun = "users",
                        .matched = Users::matched,
                        .admin = Users::admin,
                        .deactivated = Users::inactive};
constexpr Layout kRooms{
    .shown = Rooms::shown, .line = Rooms::line, .noun = "rooms", .matched = Rooms::matched};
constexpr Layout kMessages{.shown = Messages::shown, .line = Messages::line};

const Layout& layout_of(ListKind kind) {
  switch (kind) {
    case ListKind::Users:
      return kUsers;
    case ListKind::Rooms:
      return kRooms;
    case ListKind::Messages:
      break;
  }
  return kMessages;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` holds `lower` (ASCII letters in lower case) with ASCII letters of either
// case. Both are valid UTF-8, so a byte match is a match of whole characters.
// The candidates for the first character are found with memchr, once for each case of a
// letter: a list of 150,000 users is searched in two short member texts each, and a loop
// that folds every byte costs more than the lines a filter saves from being written.
bool contains_folded(std::string_view text, std::string_view lower) {
  if (lower.size() > text.size()) return false;
  const char first = lower[0];
  const char other = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const char* from = text.data();
  const char* const end = text.data() + (text.size() - lower.size() + 1);
  const auto find = [&](char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at == nullptr ? end : static_cast<const char*>(at);
  };
  const char* next_first = find(first);
  const char* next_other = other == first ? end : find(other);
  while (next_first != end || next_other != end) {
    const char* at = std::min(next_first, next_other);
    std::size_t k = 1;
    while (k < lower.size() && ascii_lower(at[k]) == lower[k]) ++k;
    if (k == lower.size()) return true;
    from = at + 1;
    if (at == next_first) next_first = find(first);
    if (at == next_other) next_other = find(other);
  }
  return false;
}

// Where a filter's test finds the members it reads, by their positions in the index: the
// texts `--match` searches, and the admin and deactivated members, as flags or (`kinds`)
// as texts whose kind is tested.
struct Tested {
  std::vector<std::size_t> matched;
  std::optional<std::size_t> admin, deactivated;
  bool kinds = false;
};

Tested tested_in(const Layout& layout) {
  const auto first = [](std::span<const std::size_t> member) {
    return member.empty() ? std::nullopt : std::optional(member.front());
  };
  return {.matched = {layout.matched.begin(), layout.matched.end()},
          .admin = first(layout.admin),
          .deactivated = first(layout.deactivated)};
}

// The test of each object as it is read, for a filter that is set.
json::ListIndex::Keep keep_test(Tested tested, const ListFilter& filter) {
  std::string lower;
  for (const char c : filter.match) lower += ascii_lower(c);
  return [tested = std::move(tested), admins = filter.admins, deactivated = filter.deactivated,
          lower = std::move(lower),
          scratch = std::string()](const json::ListElement& element) mutable {
    const auto is_true = [&](std::optional<std::size_t> member) {
      if (!member) return false;
      return tested.kinds ? element.kind(*member) == json::ValueKind::true_value
                          : element.flag(*member);
    };
    if (admins && !is_true(tested.admin)) return false;
    if (deactivated && is_true(tested.deactivated) != *deactivated) return false;
    if (lower.empty()) return true;
    for (const std::size_t member : tested.matched) {
      if (contains_folded(element.text(member, scratch), lower)) return true;
    }
    return false;
  };
}

// Cell `field` of an element as the index noted it; its text in `scratch` when it is not
// the answer's text as it stands.
format::Cell cell_of(const json::ListElement& element, std::size_t field, std::string& scratch) {
  using Kind = format::Cell::Kind;
  switch (element.kind(field)) {
    case json::ValueKind::missing:
      break;
    case json::ValueKind::string:
      return {Kind::Text, element.text(field, scratch)};
    case json::ValueKind::true_value:
      return {Kind::True};
    case json::ValueKind::false_value:
      return {Kind::False};
    case json::ValueKind::null:
      return {Kind::Null};
    case json::ValueKind::other:
      scratch.clear();
      json::compact(element.json(field), scratch);
      return {Kind::Other, scratch};
  }
  return {};
}

void count_line(const Layout& layout, std::size_t shown, std::size_t read, bool filtered,
                std::string& out) {
  if (layout.noun.empty()) return;
  out += std::to_string(shown);
  if (filtered) out += " of " + std::to_string(read);
  out += ' ';
  out += layout.noun;
  out += filtered ? "\n" : " total\n";
}

}  // namespace

void Text::value(std::string_view text) const {
  if (terminal) {
    text::write_visible(out, text);
  } else {
    out += text;
  }
}

void health_text(const HealthOutput& h, Text t) {
  t.out += h.healthy ? "Server: OK\n" : "Server: UNHEALTHY\n";
  t.out += h.server_reachable ? "Matrix: reachable\n" : "Matrix: unreachable\n";
  auto line = [&](std::string_view label, const std::optional<std::string>& value) {
    if (!value) return;
    t.out += label;
    t.value(*value);
    t.out += '\n';
  };
  line("Server name: ", h.server_name);
  line("Version: ", h.version);
  line("Profile: ", h.profile);
}

void stats_text(const ServerStatsOutput& s, Text t) {
  auto line = [&](std::string_view label, std::string_view value) {
    t.out += label;
    t.value(value);
    t.out += '\n';
  };
  line("Server: ", s.server_name);
  line("Version: ", s.version);
  t.out += "Users: " + std::to_string(s.total_users) + "\n";
  t.out += "Rooms: " + std::to_string(s.total_rooms) + "\n";
  if (s.memory_usage) line("Memory: ", *s.memory_usage);
}

void profiles_text(const ListProfilesOutput& names, Text t) {
  for (const auto& name : names) {
    t.value(name);
    t.out += '\n';
  }
  t.out += std::to_string(names.size()) + " profiles\n";
}

std::span<const std::string_view> fields_of(ListKind kind) {
  switch (kind) {
    case ListKind::Users:
      return format::kUserFields;
    case ListKind::Rooms:
      return format::kRoomFields;
    case ListKind::Messages:
      break;
  }
  return format::kMessageFields;
}

Listing::Listing(ListKind kind, const ListFilter& filter, bool as_json)
    : Listing(kind, filter, as_json ? Form::Json : Form::Text, std::nullopt) {}

namespace {

// The form of a listing in `shape`: `ids` reads its id as text reads its first member, the
// formats of fields read their cells, all in the same pass; whole elements in `jsonl` are
// written again from their kept texts.
Listing::Form form_of(const format::Shape& shape) {
  if (shape.format == format::Format::Ids) return Listing::Form::Ids;
  if (shape.format == format::Format::Jsonl && shape.chosen.empty()) return Listing::Form::Elements;
  return Listing::Form::Cells;
}

}  // namespace

Listing::Listing(ListKind kind, const ListFilter& filter, const format::Shape& shape)
    : Listing(kind, filter, form_of(shape), shape) {}

namespace {

// What a listing of `layout` notes of each element: only what it shows or tests. It keeps
// only what it shows: the text form (`text_form`) its members, the cells form its `cells`
// (the chosen fields in order, each with its kind), a listing that writes elements one by
// one (`elements`) their texts; an unfiltered JSON listing notes nothing.
json::ListIndex index_for(const Layout& layout, const ListFilter& filter, bool text_form,
                          std::span<const std::string_view> cells, bool elements) {
  std::array<std::string_view, json::ListElement::kMaxMembers> all{};
  std::copy(layout.searched.begin(), layout.searched.end(),
            std::copy(layout.shown.begin(), layout.shown.end(), all.begin()));
  Tested tested = tested_in(layout);
  // The cells, then the members only the filter reads.
  std::vector<std::string_view> names(cells.begin(), cells.end());
  json::ListFields fields;
  if (!cells.empty()) {
    const auto slot = [&](std::string_view name) {
      const auto at = std::find(names.begin(), names.end(), name);
      if (at != names.end()) return static_cast<std::size_t>(at - names.begin());
      names.push_back(name);
      return names.size() - 1;
    };
    tested.kinds = true;
    if (!filter.match.empty()) {
      for (std::size_t& member : tested.matched) member = slot(all[member]);
    }
    const auto flag_slot = [&](std::optional<std::size_t>& member, bool needed) {
      member = member && needed ? std::optional(slot(layout.flags[*member])) : std::nullopt;
    };
    flag_slot(tested.admin, filter.admins);
    flag_slot(tested.deactivated, filter.deactivated.has_value());
    fields.texts = std::span(names).first(cells.size());
    fields.tested_texts = std::span(names).subspan(cells.size());
  } else if (text_form) {
    fields.texts = layout.shown;
    fields.flags = layout.flags;
    if (!filter.match.empty()) fields.tested_texts = layout.searched;
  } else {
    if (filter.any()) fields.tested_flags = layout.flags;
    if (!filter.match.empty())
      fields.tested_texts = std::span(all).first(layout.shown.size() + layout.searched.size());
  }
  return json::ListIndex(
      fields, filter.any() ? keep_test(std::move(tested), filter) : json::ListIndex::Keep{},
      elements);
}

// The names of the fields a listing in `shape` writes, in order; none but for the cells.
std::vector<std::string_view> cell_names(ListKind kind, Listing::Form form,
                                         const std::optional<format::Shape>& shape) {
  std::vector<std::string_view> names;
  if (form != Listing::Form::Cells) return names;
  const auto known = fields_of(kind);
  if (shape->chosen.empty()) return {known.begin(), known.end()};
  for (const std::size_t k : shape->chosen) names.push_back(known[k]);
  return names;
}

}  // namespace

Listing::Listing(ListKind kind, const ListFilter& filter, Form form,
                 std::optional<format::Shape> shape)
    : kind_(kind), filter_(filter), form_(form), shape_(std::move(shape)), index_(make_index()) {}

Listing::~Listing() = default;

json::ListIndex Listing::make_index() const {
  return index_for(layout_of(kind_), filter_, form_ == Form::Text || form_ == Form::Ids,
                   cell_names(kind_, form_, shape_),
                   form_ == Form::Elements || (form_ == Form::Json && filter_.any()));
}

rpc::ElementRuns Listing::runs(Text out) {
  if (form_ == Form::Json) return {};
  return [this, out](json::Reader& run) { return read_run(run, out); };
}

namespace {

// A rendering up to this size is held whatever it was made from.
constexpr std::size_t kHeldRenderingFloor = std::size_t{1} << 20;
// The runs' rendering is held in blocks of about this size rather than in one text that
// grows by doubling, which would cost up to twice the rendering at its last growth.
constexpr std::size_t kHeldBlock = std::size_t{256} << 10;

}  // namespace

rpc::RpcResult<std::optional<json::RunRead>> Listing::read_run(json::Reader& run, Text out) {
  const std::size_t held = held_bytes_ + out.out.size();
  if (held > rpc::kMaxHeldBytes) {
    return std::unexpected(rpc::OpenRpcError::transport(
        "Failed to read response body: the listing would be larger than " +
        std::to_string(rpc::kMaxHeldBytes) + " bytes"));
  }
  // Holding more rendering than answer would cost more than the answer does: the rest
  // is held as the answer instead, and rendered in pieces once it has been found good.
  if (held > std::max(run_bytes_, kHeldRenderingFloor)) return std::nullopt;
  json::ListIndex list = make_index();
  const json::RunRead read = list.read_run(run);
  run_bytes_ += read.taken_to;
  run_elements_ += list.total();
  run_shown_ += elements(list, out, [] { return true; });
  if (out.out.size() >= kHeldBlock) {
    held_bytes_ += out.out.size();
    held_.push_back(std::move(out.out));
    out.out.clear();
    out.out.reserve(kHeldBlock + kHeldBlock / 4);
  }
  return read;
}

std::size_t Listing::elements(const json::ListIndex& list, Text out, const EachElement& each) {
  std::size_t n = 0;
  switch (form_) {
    case Form::Text: {
      const Layout& layout = layout_of(kind_);
      for (const json::ListElement& element : list) {
        layout.line(Element(element, out));
        ++n;
        if (!each()) break;
      }
      break;
    }
    case Form::Ids: {
      // The id is the first member a layout shows; an element without one as a string
      // that is not empty has no line.
      std::string scratch;
      for (const json::ListElement& element : list) {
        const std::string_view id = element.text(0, scratch);
        if (!id.empty()) {
          out.value(id);
          out.out += '\n';
        }
        ++n;
        if (!each()) break;
      }
      break;
    }
    case Form::Elements: {
      format::ElementWriter& writer = writer_of(out);
      for (const json::ListElement& element : list) {
        writer.element(element.text());
        ++n;
        if (!each()) break;
      }
      break;
    }
    case Form::Cells: {
      format::ElementWriter& writer = writer_of(out);
      const std::size_t count =
          shape_->chosen.empty() ? shape_->names.size() : shape_->chosen.size();
      std::vector<format::Cell> cells(count);
      std::vector<std::string> scratch(count);
      for (const json::ListElement& element : list) {
        for (std::size_t i = 0; i < count; ++i) cells[i] = cell_of(element, i, scratch[i]);
        writer.line(cells);
        ++n;
        if (!each()) break;
      }
      break;
    }
    case Form::Json:
      break;
  }
  return n;
}

format::ElementWriter& Listing::writer_of(Text out) {
  // One writer for every run: the header once, and what it carries between elements.
  if (!writer_) writer_ = std::make_unique<format::ElementWriter>(*shape_, out.out);
  return *writer_;
}

void Listing::write(Text out, const EachElement& each) {
  if (form_ == Form::Json) {
    if (!filter_.any()) {
      json::write_pretty_list(index_.text(), out.out, each);
      return;
    }
    json::PrettyList pretty(out.out);
    for (const json::ListElement& element : index_) {
      pretty.element(element.text());
      if (!each()) break;
    }
    pretty.finish();
    return;
  }
  if (!held_.empty()) {
    // What the runs rendered comes first, then what was rendered after it.
    std::string after = std::move(out.out);
    out.out.clear();
    for (std::string& block : held_) {
      out.out.empty() ? out.out.swap(block) : void(out.out += block);
      std::string().swap(block);
      if (!each()) return;
    }
    held_.clear();
    out.out += after;
  }
  const std::size_t shown = run_shown_ + elements(index_, out, each);
  if (form_ == Form::Text) {
    count_line(layout_of(kind_), shown, run_elements_ + index_.total(), filter_.any(), out.out);
  }
}

}  // namespace velk::roomdeck::render
