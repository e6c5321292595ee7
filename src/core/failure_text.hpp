#pragma once
#include <string>
#include <string_view>

namespace nk {

inline constexpr std::string_view kOutOfMemory = "Недостаточно памяти";

// The failure text for the exception being handled: kOutOfMemory for a failed allocation,
// what() for any other standard exception. Call it only inside a catch block; it is how an
// exception becomes an ordinary failure instead of ending the process.
std::string current_exception_text();

}  // namespace nk
