/*
 * Builds one line of text from the system's version and the machine's architecture, such as
 * "Windows 10.0.19045 x64". When the version can't be read, the text keeps the bare "Windows" in
 * its place.
 */
#include "platform/os_info.hpp"

#include <windows.h>

#include <fmt/format.h>

namespace nk::platform {

namespace {

// GetVersionEx answers what the program's manifest declares; ntdll's RtlGetVersion answers
// the system's own version.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

std::string os_description() {
  std::string version = "Windows";
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    const auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    // RtlGetVersion tells by this size which structure it is to fill, so it is set before the
    // call.
    info.dwOSVersionInfoSize = sizeof(info);
    if (get != nullptr && get(&info) == 0) {
      version = fmt::format("Windows {}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    }
  }
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  // Anything that is neither AMD64 nor ARM64 is reported as x86.
  const char* arch = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? "x64"
                     : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? "arm64"
                                                                                       : "x86";
  return fmt::format("{} {}", version, arch);
}

}  // namespace nk::platform
