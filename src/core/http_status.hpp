#pragma once
#include <string>
#include <string_view>

namespace nk {

// The standard reason phrase of an HTTP status code (IANA registry), or "<unknown status code>".
std::string_view reason_phrase(long code);

// How a failing answer is reported: "HTTP 503 Service Unavailable".
std::string status_text(long code);

// A file the server answered with a lasting error status, for the player:
// "Файл не найден на сервере (HTTP 404): data/x.pak". Never used for transient statuses,
// which are retried.
std::string file_status_text(long code, std::string_view relative);

}  // namespace nk
