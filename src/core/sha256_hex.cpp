/*
 * Writes digests as hexadecimal text using only the class's own interface, so nothing here depends
 * on which system library does the hashing.
 */
#include "core/sha256.hpp"

namespace nk {

std::string Sha256::finish_hex() { return to_hex(finish()); }

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // The byte 0xA3 becomes "a3".
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish_hex();
}

}  // namespace nk
