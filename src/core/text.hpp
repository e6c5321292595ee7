#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nk {

// Trims Unicode White_Space code points (space, tab, line breaks, no-break space, the
// U+2000 block, ideographic space, ...) from both ends of UTF-8 text. Bytes that are not
// valid UTF-8 are never white space.
std::string_view trim_unicode_whitespace(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Replaces every invalid UTF-8 sequence with U+FFFD, as paths from the system are shown.
std::string to_utf8_lossy(std::string_view bytes);

// Unicode simple case folding (one code point to one, as CaseFolding.txt's C and S lines
// say), so that "Data", "DATA" and "data", or "Ёж" and "ёЖ", fold alike. Bytes that are not
// valid UTF-8 are kept as they are.
std::string simple_case_fold(std::string_view text);

// The value of a hex digit of either case, or -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Whether every character of `text` is a lower-case hex digit (as digests and key ids are
// written); the empty text is.
constexpr bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// ASCII letters folded to lower case; every other byte kept.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// The lines of a small text file, each without its "\n" or "\r\n"; a last line needs no end.
// Views into `text`. Empty lines are kept.
std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace nk
