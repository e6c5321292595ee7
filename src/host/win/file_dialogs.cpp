/*
 * Shows the system's open dialog for a worker thread and gives back the chosen path as UTF-8. ask
 * posts the work to the UI thread and blocks on a future until show has answered; a cancelled or
 * failed dialog arrives as an empty optional.
 */
#include "host/win/file_dialogs.hpp"

#include <future>
#include <memory>
#include <shobjidl.h>

#include "host/win/com_ptr.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::win {
namespace {

// UI thread. The chosen path, or nothing when the user cancels or the dialog cannot be shown.
std::optional<std::string> show(HWND owner, bool folder, const std::string& start_folder) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.put())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // The flags are added to the dialog's own defaults. FORCEFILESYSTEM matters for the end of this
  // function: it limits the choice to items that have a file system path.
  options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
  if (folder) options |= FOS_PICKFOLDERS;
  else options |= FOS_FILEMUSTEXIST;
  dialog->SetOptions(options);
  if (!start_folder.empty()) {
    ComPtr<IShellItem> start;
    const std::wstring wide = platform::win::to_wide(start_folder);
    // A start folder that cannot be resolved is no error: the dialog then opens wherever the
    // system puts it.
    if (SUCCEEDED(SHCreateItemFromParsingName(wide.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(start.put())))) {
      dialog->SetFolder(start.get());
    }
  }
  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled (or no dialog at all)
  ComPtr<IShellItem> chosen;
  if (FAILED(dialog->GetResult(chosen.put()))) return std::nullopt;
  LPWSTR path = nullptr;
  if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return std::nullopt;
  std::string utf8 = platform::win::to_utf8(path);
  CoTaskMemFree(path);
  return utf8;
}

}  // namespace

std::optional<std::string> FileDialogs::ask(bool folder, const std::string& start_folder) {
  // The promise is shared because it cannot be copied, while a lambda that holds a shared pointer
  // to it can.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto chosen = answer->get_future();
  ui_.post([answer, owner = owner_, folder, start_folder] { answer->set_value(show(owner, folder, start_folder)); });
  return chosen.get();
}

std::optional<std::string> FileDialogs::pick_folder() { return ask(true, {}); }

std::optional<std::string> FileDialogs::pick_file(const std::string& start_folder) { return ask(false, start_folder); }

}  // namespace nk::win
