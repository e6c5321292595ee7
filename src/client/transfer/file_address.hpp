#pragma once
// Where the server publishes a client file.
#include <string>
#include <string_view>

namespace nk {

// `patch_base_url` without its trailing "/", one "/", the path with "\" turned into "/" and
// every byte of its segments but A-Z a-z 0-9 - . _ ~ percent-encoded ("a b?.pak" -> "a%20b%3F.pak"),
// the same on every system.
std::string file_address(std::string_view patch_base_url, std::string_view relative_path);

}  // namespace nk
