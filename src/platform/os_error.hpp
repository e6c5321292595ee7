#pragma once
#include <string>
#include <system_error>

namespace nk::platform {

// "{message} (os error {number})": how every operating-system failure reaches the page.
// The number is the system's own error code (POSIX: errno; Windows: GetLastError's code).
std::string os_error_text(int error_number);
// The system's text for a failure the launcher detects itself, as the system would word it
// (an access-denied check reads as the system's access-denied failure on every OS).
std::string os_error_text(std::errc condition);
std::string os_error_text(const std::error_code& ec);
// The text for the calling thread's last system failure (errno; Windows: GetLastError).
std::string last_os_error_text();

}  // namespace nk::platform
