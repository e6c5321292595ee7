#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/user_dirs.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::platform {
namespace {

std::optional<std::string> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> text;
  if (SUCCEEDED(result) && path != nullptr) text = win::to_utf8_exact(path);
  ::CoTaskMemFree(path);  // owned by us even when the call failed
  return text;
}

// A variable that is set, even to the empty text, as long as it is valid Unicode.
std::optional<std::string> env_text(const wchar_t* name) {
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  if (length >= size) return std::nullopt;  // changed in between; treat as unreadable
  value.resize(length);
  return win::to_utf8_exact(value);
}

}  // namespace

std::optional<std::string> roaming_settings_dir() { return known_folder(FOLDERID_RoamingAppData); }

// The default client folder's base is USERPROFILE, else HOME, as the variables stand.
std::optional<std::string> user_home_dir() {
  if (auto profile = env_text(L"USERPROFILE")) return profile;
  return env_text(L"HOME");
}

std::optional<std::string> user_data_dir() { return known_folder(FOLDERID_LocalAppData); }

// Local, not roaming: logs and caches describe this machine and must not follow the user.
std::optional<std::string> state_dir() { return known_folder(FOLDERID_LocalAppData); }

}  // namespace nk::platform
