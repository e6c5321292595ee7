#pragma once
#include <string>
#include <string_view>

namespace nk {

// The standard reason phrase of an HTTP status code (IANA registry), or "<unknown status code>".
std::string_view reason_phrase(long code);

// How a failing answer is reported: "HTTP 503 Service Unavailable".
std::string status_text(long code);

}  // namespace nk
