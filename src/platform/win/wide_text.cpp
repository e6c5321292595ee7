/*
 * Converts text between UTF-8 and UTF-16 with two system calls each: the first, given no output
 * buffer, answers the length, and the second fills a string of that length.
 */
#include "platform/win/wide_text.hpp"

#include <windows.h>

namespace nk::platform::win {

std::wstring to_wide(std::string_view utf8) {
  // The system call rejects a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::optional<std::string> to_utf8_exact(std::wstring_view wide) {
  // Empty text is valid, so it must not come back as nullopt, which stands for invalid text.
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  // With this flag an unpaired surrogate makes the call return 0 instead of being replaced.
  const int length =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace nk::platform::win
