#include "host/win/single_instance.hpp"

#include <sddl.h>
#include <string>
#include <vector>

namespace nk::win {
namespace {

// The user's SID as text; the session's other users get instances of their own.
std::wstring user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return L"unknown";
  platform::win::Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return L"unknown";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return L"unknown";
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

}  // namespace

SingleInstance::SingleInstance() {
  const std::wstring name = L"Local\\NorvexKaelisLauncher-" + user_sid();
  mutex_ = platform::win::Handle(CreateMutexW(nullptr, FALSE, name.c_str()));
  // A mutex that cannot be made at all guards nothing: the start goes on as the first.
  first_ = !(mutex_.valid() && GetLastError() == ERROR_ALREADY_EXISTS);
}

bool SingleInstance::bring_forward(const wchar_t* window_class) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (HWND window = FindWindowW(window_class, nullptr)) {
      if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
      SetForegroundWindow(window);
      return true;
    }
    Sleep(100);
  }
  return false;
}

}  // namespace nk::win
