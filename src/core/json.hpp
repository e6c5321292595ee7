#pragma once
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk {

// Insertion-ordered, so records are written with their keys in declaration order.
using Json = nlohmann::ordered_json;

// Reads one JSON document the way every record reader of the launcher expects:
// no leading byte-order mark, nothing but white space after the document, and a key
// that occurs twice in one object fails with "duplicate field `{key}`".
Result<Json> parse_json_strict(std::string_view text);

// "invalid type: integer `5`, expected a string": the text for a value of the wrong JSON type.
std::string json_type_error(const Json& got, std::string_view expected);

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump_compact(const Json& value);

}  // namespace nk
