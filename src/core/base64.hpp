#pragma once
// Base64 (RFC 4648, standard alphabet, with padding), for keys and signatures kept as text.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk {

std::string base64_encode(std::string_view bytes);

// Strict: only the alphabet, padding only at the end and no white space or line breaks.
Result<std::string> base64_decode(std::string_view text);

}  // namespace nk
