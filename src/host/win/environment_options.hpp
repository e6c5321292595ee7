#pragma once
// The options the launcher creates its WebView2 environment with. The SDK's own class
// (WebView2EnvironmentOptions.h) is written on WRL, which mingw-w64 lacks, so this is that class
// for the four properties of ICoreWebView2EnvironmentOptions.
#include <string>

#include "host/win/com_ptr.hpp"
#include "host/win/webview2.hpp"

namespace nk::win {

// Page language Russian, and the runtime version the SDK was built against as the oldest one
// accepted (an older runtime fails the creation rather than missing interfaces later).
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace nk::win
