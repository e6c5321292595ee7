#include "host/win/url_opener.hpp"

#include <windows.h>

#include <shellapi.h>
#include <string>

#include "page/navigation.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::win {

bool open_address(std::string_view url) {
  if (!page::is_openable_address(url)) return false;
  const std::wstring address = platform::win::to_wide(url);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No error dialog of the shell's own: a failure to start the handler has nobody to be told to.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = address.c_str();
  info.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&info) != FALSE;
}

}  // namespace nk::win
