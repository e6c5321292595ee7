#pragma once
// The launcher speaks UTF-8; the Win32 calls take UTF-16. These convert at that border.
#include <optional>
#include <string>
#include <string_view>

namespace nk::platform::win {

// UTF-16 for a UTF-8 text; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);
// UTF-8 for a UTF-16 text; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);
// UTF-8 for a UTF-16 text, or nothing when it is not valid Unicode.
std::optional<std::string> to_utf8_exact(std::wstring_view wide);

}  // namespace nk::platform::win
