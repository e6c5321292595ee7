#pragma once
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace nk {

// Insertion-ordered, so records are written with their keys in declaration order.
using Json = nlohmann::ordered_json;

// Containers nested deeper than this end the read. The tree is then shallow enough for every
// recursive walk nlohmann makes (copy, compare, dump) to stay far from the end of the stack.
inline constexpr std::size_t kJsonNestingLimit = 256;

// The parts of a document a reader uses. The whole text is still read and checked (syntax,
// nesting), but the members of an object under keys not listed are dropped as they are read:
// a document full of unused keys costs neither memory nor lookups. A key listed twice in the
// text fails the read; an unlisted one may repeat, as it is ignored anyway.
struct JsonShape {
  // Kept members and the shape of each one's value. A null shape keeps a scalar as it is and
  // a container as an empty one of its kind, which is all a type check needs.
  std::vector<std::pair<std::string_view, const JsonShape*>> members;
  // The shape of every array element (null: as above).
  const JsonShape* items = nullptr;
  // An array of this shape hands each element, once read, to the reader's `on_item` and keeps
  // none of them, so a long list never stands whole in memory. Without `on_item` it is kept.
  bool streamed = false;
};

// Reads one JSON document the way every record reader of the launcher expects:
// no leading byte-order mark, nothing but white space after the document (a NUL byte
// included), at most kJsonNestingLimit levels, and a key that occurs twice in one object
// fails with "duplicate field `{key}`". Keeps the whole document.
Result<Json> parse_json_strict(std::string_view text);
// The same, keeping only what `shape` lists.
Result<Json> parse_json_strict(std::string_view text, const JsonShape& shape);
// The same, handing every element of a streamed array to `on_item` in document order. The
// element is the reader's to take apart; it is dropped afterwards. A failure found later in
// the text still fails the read.
Result<Json> parse_json_strict(std::string_view text, const JsonShape& shape,
                               const std::function<void(Json&)>& on_item);

// "invalid type: integer `5`, expected a string": the text for a value of the wrong JSON type.
std::string json_type_error(const Json& got, std::string_view expected);

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump_compact(const Json& value);

}  // namespace nk
