#pragma once
// Texts that WebView2 hands out (CoTaskMemAlloc'd UTF-16), taken as UTF-8 and freed.
#include <objbase.h>

#include <string>

#include "platform/win/wide_text.hpp"

namespace nk::win {

// Calls `get(&text)` and answers the text as UTF-8; empty when the call fails.
template <class Getter>
std::string take_text(Getter get) {
  LPWSTR text = nullptr;
  if (FAILED(get(&text)) || text == nullptr) return {};
  std::string utf8 = platform::win::to_utf8(text);
  CoTaskMemFree(text);
  return utf8;
}

}  // namespace nk::win
