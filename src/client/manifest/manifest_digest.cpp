#include "client/manifest/manifest_digest.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace nk {

ManifestDigest::ManifestDigest(std::string_view text) : value_(platform::digest_from_hex(trim_unicode_whitespace(text))) {
  // The digits are checked already: the text is what to_hex writes unless it was trimmed or
  // holds an upper-case digit.
  const bool as_written = value_ && text.size() == 64 &&
                          std::ranges::none_of(text, [](char c) { return c >= 'A' && c <= 'F'; });
  if (!as_written) other_text_ = std::make_shared<const std::string>(text);
}

std::string ManifestDigest::text() const {
  if (other_text_) return *other_text_;
  return value_ ? platform::to_hex(*value_) : std::string();
}

}  // namespace nk
