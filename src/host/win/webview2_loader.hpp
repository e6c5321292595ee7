#pragma once
// WebView2Loader.dll, which ships beside the executable (the SDK's static loader library is
// built for MSVC and does not link with mingw-w64). Loaded by its full path in the executable's
// folder, never through the DLL search order.
#include "core/result.hpp"
#include "host/win/webview2.hpp"

namespace nk::win {

class WebView2Loader {
 public:
  // The loader beside this executable, or why it cannot be used.
  static Result<WebView2Loader> load();
  WebView2Loader(WebView2Loader&& other) noexcept;
  WebView2Loader& operator=(WebView2Loader&&) = delete;
  WebView2Loader(const WebView2Loader&) = delete;
  ~WebView2Loader();

  // CreateCoreWebView2EnvironmentWithOptions with the runtime the loader finds (the installed
  // Evergreen runtime, or a fixed-version one the system's policy or environment names).
  HRESULT create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

 private:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  WebView2Loader(HMODULE module, CreateEnvironment create) : module_(module), create_(create) {}

  HMODULE module_;
  CreateEnvironment create_;
};

}  // namespace nk::win
