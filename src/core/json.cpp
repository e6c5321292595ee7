#include "core/json.hpp"

#include <fmt/format.h>
#include <optional>
#include <unordered_set>
#include <vector>

namespace nk {
namespace {

// How the members or elements of one container are kept.
enum class Keep {
  All,     // everything, nested containers too
  Shaped,  // what the container's shape lists
  Empty,   // nothing: the container stays empty
  None,    // nothing, and the container itself is not kept either
};

struct Target {
  Json* slot = nullptr;  // null: the value is dropped
  Keep keep = Keep::None;
  const JsonShape* shape = nullptr;
};

// Builds the document while watching for repeated keys, which nlohmann's own DOM parser
// would silently collapse (last one wins), and for nesting beyond the limit. Members are
// appended without nlohmann's lookup, which is a linear search per insert in an ordered
// object: repeats are found through a hash set (or, for a shaped object, a flag per listed
// key), so reading stays linear in the text's size.
class StrictDomBuilder {
 public:
  StrictDomBuilder(Json& root, const JsonShape* shape, const std::function<void(Json&)>* on_item)
      : root_target_{&root, shape == nullptr ? Keep::All : Keep::Shaped, shape}, on_item_(on_item) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(std::move(v)); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Frame& top = frames_.back();
    member_ = Target{};
    if (top.keep == Keep::All) {
      if (!top.keys.insert(k).second) return duplicate(k);
      member_ = {append_member(top, std::move(k)), Keep::All, nullptr};
    } else if (top.keep == Keep::Shaped) {
      const auto& members = top.shape->members;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first != k) continue;
        if (top.seen[i]) return duplicate(k);
        top.seen[i] = true;
        const JsonShape* shape = members[i].second;
        member_ = {append_member(top, std::move(k)), shape ? Keep::Shaped : Keep::Empty, shape};
        break;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Frame {
    Json* container = nullptr;
    Keep keep = Keep::None;
    const JsonShape* shape = nullptr;
    std::unordered_set<std::string> keys;  // Keep::All objects
    std::vector<bool> seen;                // Keep::Shaped objects, one per listed key
    bool streamed = false;                 // an array whose elements go to on_item_
  };

  static Json* append_member(Frame& frame, std::string key) {
    auto& members = static_cast<Json::object_t::Container&>(frame.container->get_ref<Json::object_t&>());
    return &members.emplace_back(std::move(key), nullptr).second;
  }

  bool duplicate(const std::string& k) {
    error_ = fmt::format("duplicate field `{}`", k);
    return false;
  }

  // Where the next value goes, and how its own contents are kept.
  Target next_target() {
    if (frames_.empty()) return root_target_;
    Frame& top = frames_.back();
    if (!top.container->is_array()) return member_;
    switch (top.keep) {
      case Keep::All:
        top.container->push_back(nullptr);
        return {&top.container->back(), Keep::All, nullptr};
      case Keep::Shaped: {
        top.container->push_back(nullptr);
        const JsonShape* items = top.shape->items;
        return {&top.container->back(), items ? Keep::Shaped : Keep::Empty, items};
      }
      default: return {};
    }
  }

  template <class V>
  bool put(V&& v) {
    if (frames_.empty() || frames_.back().container != nullptr) {
      if (Json* slot = next_target().slot) {
        *slot = std::forward<V>(v);
        hand_on_element();
      }
    }
    return true;
  }

  // After a value was completed in the innermost open container.
  void hand_on_element() {
    if (frames_.empty() || !frames_.back().streamed) return;
    Json* array = frames_.back().container;
    (*on_item_)(array->back());
    array->get_ref<Json::array_t&>().pop_back();
  }

  bool open(Json empty) {
    if (frames_.size() >= kJsonNestingLimit) {
      error_ = "recursion limit exceeded";
      return false;
    }
    Frame frame;
    if (frames_.empty() || frames_.back().container != nullptr) {
      const Target target = next_target();
      if (target.slot != nullptr) {
        *target.slot = std::move(empty);
        frame.container = target.slot;
        frame.keep = target.keep;
        frame.shape = target.shape;
        if (frame.keep == Keep::Shaped && frame.container->is_object()) {
          frame.seen.assign(frame.shape->members.size(), false);
        }
        frame.streamed = on_item_ != nullptr && frame.keep == Keep::Shaped && frame.container->is_array() &&
                         frame.shape->streamed;
      }
    }
    // A dropped container, or one kept empty, keeps nothing of what it holds.
    if (frame.keep == Keep::Empty) frame.keep = Keep::None;
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    const bool kept = frames_.back().container != nullptr;
    frames_.pop_back();
    if (kept) hand_on_element();
    return true;
  }

  Target root_target_;
  const std::function<void(Json&)>* on_item_ = nullptr;
  std::vector<Frame> frames_;
  Target member_;
  std::optional<std::string> error_;
};

Result<Json> parse_with(std::string_view text, const JsonShape* shape,
                        const std::function<void(Json&)>* on_item = nullptr) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("expected value at line 1 column 1 (byte-order mark)");
  }
  // nlohmann takes a NUL byte for the end of the input and would ignore what follows it. No
  // JSON text holds one anywhere (inside strings it must be written \u0000).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(fmt::format("NUL byte at offset {}", nul));
  }
  Json root;
  StrictDomBuilder builder(root, shape, on_item);
  const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(builder.error().value_or("invalid JSON"));
  return root;
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) { return parse_with(text, nullptr); }

Result<Json> parse_json_strict(std::string_view text, const JsonShape& shape) {
  return parse_with(text, &shape);
}

Result<Json> parse_json_strict(std::string_view text, const JsonShape& shape,
                               const std::function<void(Json&)>& on_item) {
  return parse_with(text, &shape, &on_item);
}

std::string json_type_error(const Json& got, std::string_view expected) {
  std::string what;
  switch (got.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = fmt::format("boolean `{}`", got.get<bool>()); break;
    case Json::value_t::number_integer:
      what = fmt::format("integer `{}`", got.get<Json::number_integer_t>());
      break;
    case Json::value_t::number_unsigned:
      what = fmt::format("integer `{}`", got.get<Json::number_unsigned_t>());
      break;
    case Json::value_t::number_float: what = fmt::format("floating point `{}`", got.dump()); break;
    case Json::value_t::string: what = fmt::format("string {}", dump_compact(got)); break;
    case Json::value_t::array: what = "sequence"; break;
    case Json::value_t::object: what = "map"; break;
    default: what = "value"; break;
  }
  return fmt::format("invalid type: {}, expected {}", what, expected);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace nk
