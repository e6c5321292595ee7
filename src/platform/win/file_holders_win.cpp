#include "platform/file_holders.hpp"

#include <windows.h>
// windows.h first: the Restart Manager's header needs its types.
#include <restartmanager.h>

#include "platform/win/handle.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::platform {
namespace {

// A Restart Manager session, ended exactly once.
class RmSession {
 public:
  RmSession() {
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (::RmStartSession(&handle_, 0, key) != ERROR_SUCCESS) handle_ = kNone;
  }
  RmSession(const RmSession&) = delete;
  RmSession& operator=(const RmSession&) = delete;
  ~RmSession() {
    if (handle_ != kNone) ::RmEndSession(handle_);
  }
  [[nodiscard]] bool valid() const { return handle_ != kNone; }
  [[nodiscard]] DWORD get() const { return handle_; }

 private:
  static constexpr DWORD kNone = static_cast<DWORD>(-1);
  DWORD handle_ = kNone;
};

std::filesystem::path image_of(DWORD process_id) {
  const win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process.valid()) return {};
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) return {};
  image.resize(size);
  return std::filesystem::path(image);
}

std::vector<HolderProgram> programs_holding(const std::filesystem::path& file) {
  RmSession session;
  if (!session.valid()) return {};
  const std::wstring name = file.wstring();
  LPCWSTR names[] = {name.c_str()};
  if (::RmRegisterResources(session.get(), 1, names, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return {};
  // The list can grow between the two calls: ask again with the new count a few times.
  std::vector<RM_PROCESS_INFO> found;
  for (int round = 0; round < 4; ++round) {
    UINT needed = 0;
    UINT count = static_cast<UINT>(found.size());
    DWORD reasons = 0;
    const DWORD status = ::RmGetList(session.get(), &needed, &count, found.empty() ? nullptr : found.data(), &reasons);
    if (status == ERROR_SUCCESS) {
      found.resize(count);
      break;
    }
    if (status != ERROR_MORE_DATA) return {};
    found.resize(needed);
  }
  std::vector<HolderProgram> programs;
  for (const RM_PROCESS_INFO& info : found) {
    std::filesystem::path image = image_of(info.Process.dwProcessId);
    std::string shown = image.empty() ? win::to_utf8(info.strAppName) : win::to_utf8(image.filename().wstring());
    programs.push_back({std::move(shown), std::move(image)});
  }
  return programs;
}

}  // namespace

// The probe asks for the right to delete the file while sharing everything: only a program
// that opened the file without sharing it refuses that with a sharing violation; a missing
// right answers "access denied" and is no holder.
FileHolders file_holders(const std::filesystem::path& file) {
  const win::Handle probe(::CreateFileW(file.c_str(), DELETE | FILE_READ_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (probe.valid()) return {};
  const DWORD code = ::GetLastError();
  if (code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) return {};
  return {true, programs_holding(file)};
}

}  // namespace nk::platform
