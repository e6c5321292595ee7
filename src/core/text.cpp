/*
 * Walks UTF-8 text one code point at a time to trim, check, repair or case-fold it, and splits
 * text into lines. decode_at alone decides what is valid, and the walking functions advance by the
 * length it reports. They differ in what a bad byte means: trimming stops at it, checking fails,
 * repair puts U+FFFD in its place and folding copies it.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace nk {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // `min` is the smallest code point that needs this many bytes, so a smaller result is an
  // overlong form: C0 80 decodes to 0, below 0x80, and is refused further down.
  if ((b0 & 0xE0) == 0xC0) { length = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { length = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { length = 4; cp = b0 & 0x07; min = 0x10000; }
  else return std::nullopt;
  // A sequence cut off by the end of the text must be refused before its continuation bytes are
  // read.
  if (i + length > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the valid UTF-8 sequence that ends at `end` (exclusive), if any.
std::optional<Decoded> decode_before(std::string_view s, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::size_t start = end - length;
    // The decoded length must reach exactly to `end`. With "a" and a stray 0x80 before `end`, the
    // try at length 2 decodes only the "a", which must not count as the last character.
    if (auto d = decode_at(s, start); d && d->length == length) return d;
  }
  return std::nullopt;
}

struct Folding {
  char32_t from;
  char32_t to;
};

constexpr Folding kSimpleCaseFolding[] = {
#include "simple_case_folding.inc"
};

char32_t fold(char32_t c) {
  // A binary search, so the table must stay sorted by `from`. A code point without an entry folds
  // to itself.
  const auto found = std::ranges::lower_bound(kSimpleCaseFolding, c, {}, &Folding::from);
  return found != std::end(kSimpleCaseFolding) && found->from == c ? found->to : c;
}

void append_utf8(std::string& out, char32_t c) {
  const auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at(text, begin);
    if (!d || !is_white_space(d->code_point)) break;
    begin += d->length;
  }
  std::size_t end = text.size();
  // When the text is all white space, `begin` is already at its end, so this loop does not run and
  // the result is empty.
  while (end > begin) {
    auto d = decode_before(text, end);
    if (!d || !is_white_space(d->code_point)) break;
    end -= d->length;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!d) return false;
    i += d->length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (auto d = decode_at(bytes, i)) {
      out.append(bytes.substr(i, d->length));
      i += d->length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Advances one byte only, so a valid character after a broken lead byte survives: E2 41
      // becomes U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

std::string simple_case_fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (auto d = decode_at(text, i)) {
      append_utf8(out, fold(d->code_point));
      i += d->length;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Text that ends in "\n" runs out in the loop condition instead, so it gains no extra empty
    // line: "a\r\n\nb\n" gives "a", "" and "b".
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace nk
