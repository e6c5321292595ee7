#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sha256.hpp"

namespace nk {

// The failure of a file whose content, fetched or assembled, is not the digest its entry states.
inline constexpr std::string_view kDigestMismatch = "SHA256 не совпал после загрузки";

// An entry's SHA-256 as its manifest states it. The text stays what the manifest holds (a
// reply and a partial file's record give it back unchanged); the digest it stands for is the
// text trimmed of Unicode white space, 64 hex digits in either case. Any other text stands for
// no digest, and nothing ever matches it.
//
// The usual text, exactly the 64 lower-case digits, is held as its 32 bytes alone: a manifest
// of a hundred thousand entries would otherwise spend 9 MB of heap on these texts, once in
// the manifest and again in the plan.
class ManifestDigest {
 public:
  ManifestDigest() = default;
  ManifestDigest(std::string_view text);  // NOLINT: a manifest's text is its digest
  ManifestDigest(const char* text) : ManifestDigest(std::string_view(text)) {}
  ManifestDigest(const std::string& text) : ManifestDigest(std::string_view(text)) {}

  std::string text() const;
  const std::optional<platform::Sha256Digest>& value() const { return value_; }
  bool matches(const platform::Sha256Digest& computed) const { return value_ && *value_ == computed; }

  bool operator==(const ManifestDigest& other) const { return text() == other.text(); }

 private:
  std::optional<platform::Sha256Digest> value_;
  std::shared_ptr<const std::string> other_text_;  // set when the text is not to_hex(*value_)
};

}  // namespace nk
