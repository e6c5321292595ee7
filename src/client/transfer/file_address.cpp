#include "client/transfer/file_address.hpp"

namespace nk {

std::string file_address(std::string_view patch_base_url, std::string_view relative_path) {
  while (!patch_base_url.empty() && patch_base_url.back() == '/') patch_base_url.remove_suffix(1);
  std::string address(patch_base_url);
  address += '/';
  // Every byte of a name but the unreserved ones is encoded: a "?" or "#" would end the path,
  // a "%" would be read as an escape, and a space at the end would be cut off the address.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : relative_path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (c == '/' || c == '\\') {
      address += '/';
    } else if (plain) {
      address += ch;
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 0x0F];
    }
  }
  return address;
}

}  // namespace nk
