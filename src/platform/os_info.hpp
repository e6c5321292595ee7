#pragma once
// The system the launcher runs on, in a few words, for the diagnostics log: what support asks
// first when a player reports a fault.
#include <string>

namespace nk::platform {

// "Linux 6.1.0-18-amd64 x86_64", "Windows 10.0.19045 x64".
std::string os_description();

}  // namespace nk::platform
