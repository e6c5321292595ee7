#pragma once
// The origin the launcher's page is served on inside WebView2. WebView2 serves custom schemes
// only with a registration that older runtimes lack, so the page lives on an https origin of
// a reserved name (.example never resolves), answered entirely by the host.
#include <string_view>

namespace nk::win {

inline constexpr std::string_view kPageOrigin = "https://launcher.example";
inline constexpr const wchar_t* kPageUrl = L"https://launcher.example/index.html";
inline constexpr const wchar_t* kPageFilter = L"https://launcher.example/*";

}  // namespace nk::win
