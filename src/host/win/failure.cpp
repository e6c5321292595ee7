/*
 * Builds the Russian texts for failures that end the launcher, and reports them. The system's
 * wording from hresult_text goes into a message as its detail, and tell_player puts the finished
 * message in a box after noting a separate line in the log.
 */
#include "host/win/failure.hpp"

#include <fmt/format.h>

#include "platform/win/wide_text.hpp"

namespace nk::win {
namespace {

// The public page of the Evergreen runtime's installer.
constexpr std::string_view kRuntimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";

std::string log_place(const CommandLog& log) {
  return log.file() ? platform::win::to_utf8(log.file()->wstring()) : "(журнал недоступен)";
}

}  // namespace

std::string hresult_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
  // the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, since
  // no arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = length != 0 && buffer != nullptr ? platform::win::to_utf8({buffer, length}) : "";
  if (buffer != nullptr) LocalFree(buffer);
  // System messages usually end in a line break, which would separate the text from the number
  // appended below.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  const auto code = static_cast<unsigned long>(static_cast<DWORD>(hr));
  return message.empty() ? fmt::format("HRESULT 0x{:08X}", code) : fmt::format("{} (HRESULT 0x{:08X})", message, code);
}

std::wstring no_runtime_message() {
  return platform::win::to_wide(fmt::format(
      "Для работы лаунчера нужна среда Microsoft Edge WebView2 Runtime, а на этом компьютере её нет.\n\n"
      "Скачайте и установите её (вариант Evergreen) со страницы\n{}\n\nи запустите лаунчер снова.",
      kRuntimePage));
}

std::wstring web_view_failed_message(std::string_view detail, const CommandLog& log) {
  return platform::win::to_wide(fmt::format(
      "Не удалось открыть окно лаунчера: Microsoft Edge WebView2 не работает.\n\n{}\n\n"
      "Запустите лаунчер снова. Если ошибка повторится, переустановите WebView2 Runtime со страницы\n{}\n\n"
      "Подробности записаны в журнал: {}",
      detail, kRuntimePage, log_place(log)));
}

std::wstring loader_missing_message(std::string_view detail) {
  return platform::win::to_wide(fmt::format(
      "Лаунчер установлен не полностью: не удалось загрузить WebView2Loader.dll.\n\n{}\n\nПереустановите лаунчер.",
      detail));
}

void tell_player(HWND owner, CommandLog& log, std::string_view log_line, const std::wstring& message) {
  log.note(fmt::format("host {}", log_line));
  // The box runs a message loop of its own, so window messages and WebView2 callbacks can still
  // arrive on this thread before the call returns.
  MessageBoxW(owner, message.c_str(), kDialogTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace nk::win
