/*
 * Converts bytes to base64 text and back, working on groups of three bytes held as 24 bits and cut
 * into four 6-bit values. The decoder looks characters up in a table derived from the encoder's
 * alphabet, so the two cannot drift apart.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace nk {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries of -1 mark characters outside the alphabet, '=' among them. The index goes through
// unsigned char because a byte above 127 could otherwise be negative.
constexpr std::array<int, 256> decoding_table() {
  std::array<int, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return table;
}
constexpr std::array<int, 256> kDecoding = decoding_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
  // This is the exact final length: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" becomes 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += kAlphabet[group >> 6 & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A lone "M" becomes 0x4D0000, giving 19 and 16 and then two padding signs: "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
    text += '=';
  }
  return text;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("base64: the length is not a multiple of 4");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int value = kDecoding[static_cast<unsigned char>(c)];
      // Padding counts as zero bits only in the final places counted above. In "ab=c" the count is
      // 1, so the '=' in third place keeps its -1 and is refused.
      if (c == '=' && last && j >= 4 - padding) value = 0;
      if (value < 0) return fail("base64: unexpected character");
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    bytes += static_cast<char>(group >> 16 & 0xff);
    if (!last || padding < 2) bytes += static_cast<char>(group >> 8 & 0xff);
    if (!last || padding < 1) bytes += static_cast<char>(group & 0xff);
    // Bits below the padding must be zero, so every byte string has exactly one text.
    if (last && ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0))) {
      // "TR==" ends here: its group is 0x4D1000, whose low 16 bits are not zero, while "TQ=="
      // decodes to the same byte.
      return fail("base64: non-canonical padding");
    }
  }
  return bytes;
}

}  // namespace nk
