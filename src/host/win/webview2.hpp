#pragma once
// The WebView2 SDK's declarations (restored by cmake/webview2-sdk.cmake; its folder and the
// EventToken.h shim of sdk_shim/ are system include folders of this target).
#include <windows.h>

#include <WebView2.h>
