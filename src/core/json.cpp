#include "core/json.hpp"

#include <fmt/format.h>
#include <optional>
#include <unordered_set>
#include <vector>

namespace nk {
namespace {

// Builds the document while watching for repeated keys, which nlohmann's own DOM parser
// would silently collapse (last one wins).
class StrictDomBuilder {
 public:
  explicit StrictDomBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(std::move(v)); }

  bool start_object(std::size_t) {
    Json* slot = next_slot();
    *slot = Json::object();
    containers_.push_back(slot);
    object_keys_.emplace_back();
    return true;
  }
  bool key(Json::string_t& k) {
    if (!object_keys_.back().insert(k).second) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    value_slot_ = &(*containers_.back())[k];
    return true;
  }
  bool end_object() {
    containers_.pop_back();
    object_keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* slot = next_slot();
    *slot = Json::array();
    containers_.push_back(slot);
    return true;
  }
  bool end_array() {
    containers_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  Json* next_slot() {
    if (containers_.empty()) return &root_;
    Json* top = containers_.back();
    if (top->is_array()) {
      top->push_back(nullptr);
      return &top->back();
    }
    return value_slot_;
  }
  template <class V>
  bool put(V&& v) {
    *next_slot() = std::forward<V>(v);
    return true;
  }

  Json& root_;
  std::vector<Json*> containers_;
  std::vector<std::unordered_set<std::string>> object_keys_;
  Json* value_slot_ = nullptr;
  std::optional<std::string> error_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("expected value at line 1 column 1 (byte-order mark)");
  }
  Json root;
  StrictDomBuilder builder(root);
  const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(builder.error().value_or("invalid JSON"));
  return root;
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
