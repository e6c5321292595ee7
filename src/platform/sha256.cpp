#include "platform/sha256.hpp"
#include "core/text.hpp"

namespace nk::platform {

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return out;
}

std::optional<Sha256Digest> digest_from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Sha256Digest digest;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

Sha256Digest sha256_digest(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256_digest(data)); }

}  // namespace nk::platform
