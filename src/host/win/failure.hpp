#pragma once
// How the window tells the player that it cannot work: a message box in Russian, owned by the
// window (or none), after the same failure was written to the diagnostics log, so support sees
// what the player saw. The process's exit codes for these ends are fixed here.
#include <windows.h>

#include <string>
#include <string_view>

#include "host/command_log.hpp"

namespace nk::win {

inline constexpr int kExitNoRuntime = 3;       // no WebView2 runtime on this system
inline constexpr int kExitWebViewFailed = 4;   // the runtime is there but the web view failed
inline constexpr int kExitLoaderMissing = 5;   // WebView2Loader.dll is not beside the executable

// The title of every box the window shows.
inline constexpr const wchar_t* kDialogTitle = L"Norvex Kaelis";

// The system's text for `hr` with its number: "The system cannot find the file specified.
// (HRESULT 0x80070002)".
std::string hresult_text(HRESULT hr);

// The texts a player is shown, each complete; `detail` is the failure in the system's words.
std::wstring no_runtime_message();
std::wstring web_view_failed_message(std::string_view detail, const CommandLog& log);
std::wstring loader_missing_message(std::string_view detail);

// Writes `log_line` to the log, then shows `message` and waits for the player to close it.
void tell_player(HWND owner, CommandLog& log, std::string_view log_line, const std::wstring& message);

}  // namespace nk::win
