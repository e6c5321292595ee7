/*
 * Loads WebView2Loader.dll from the executable's folder and keeps its environment-creating export
 * as a function pointer. The object owns the module handle, and the pointer can be called only
 * while the module stays loaded.
 */
#include "host/win/webview2_loader.hpp"

#include <fmt/format.h>
#include <string>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/own_program.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::win {
namespace {

Result<std::wstring> own_folder() {
  auto program = platform::own_program_file();
  if (!program) return fail(program.error());
  return program->parent_path().wstring();
}

}  // namespace

Result<WebView2Loader> WebView2Loader::load() {
  auto folder = own_folder();
  if (!folder) return fail(folder.error());
  const std::wstring path = *folder + L"\\WebView2Loader.dll";
  // With this flag the DLL's own dependencies are looked for first in its folder instead of the
  // executable's; it needs a full path.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return fail(fmt::format("{}: {}", platform::win::to_utf8(path), platform::last_os_error_text()));
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    // The error text is taken before FreeLibrary, which may overwrite the thread's last error.
    const std::string why = platform::last_os_error_text();
    FreeLibrary(module);
    return fail(fmt::format("{}: {}", platform::win::to_utf8(path), why));
  }
  return WebView2Loader(module, create);
}

// The null left in `other` makes its destructor skip FreeLibrary, so the module is released once.
// A moved-from loader must not be called, though its create_ is still set.
WebView2Loader::WebView2Loader(WebView2Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), create_(other.create_) {}

WebView2Loader::~WebView2Loader() {
  if (module_ != nullptr) FreeLibrary(module_);
}

HRESULT WebView2Loader::create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  return create_(nullptr, user_data_folder, options, handler);
}

}  // namespace nk::win
