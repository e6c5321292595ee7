#pragma once
#include <string_view>

namespace nk {

// The standard reason phrase of an HTTP status code (IANA registry), or "<unknown status code>".
std::string_view reason_phrase(long code);

}  // namespace nk
