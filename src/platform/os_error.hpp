#pragma once
#include <string>
#include <system_error>

namespace nk {

// "{message} (os error {number})": how every operating-system failure reaches the page.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& ec);
// Failures the launcher itself decides on, in the words the system uses for them.
enum class OsError { AccessDenied, IsADirectory, NoSpace };
std::string os_error_text(OsError kind);

// The text for the calling thread's last system failure.
std::string last_os_error_text();

}  // namespace nk
