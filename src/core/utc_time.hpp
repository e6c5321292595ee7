#pragma once
// Points in time written as RFC 3339 UTC text, "2027-01-15T18:55:52Z".
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk {

std::string utc_timestamp_text(std::chrono::sys_seconds time);

// Only the exact form above (capital T and Z, no fraction, no offset), and only real dates.
Result<std::chrono::sys_seconds> parse_utc_timestamp(std::string_view text);

}  // namespace nk
