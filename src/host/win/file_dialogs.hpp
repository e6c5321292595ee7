#pragma once
// The native pickers (IFileOpenDialog; folder mode for the client folder). Called from the
// command worker: each dialog is shown on the UI thread, modal to the window, while the calling
// thread waits for the user's answer. Never call from the UI thread.
#include <windows.h>

#include "game/dialogs.hpp"
#include "host/win/ui_thread.hpp"

namespace nk::win {

class FileDialogs final : public Dialogs {
 public:
  FileDialogs(UiThread& ui, HWND owner) : ui_(ui), owner_(owner) {}

  std::optional<std::string> pick_folder() override;
  std::optional<std::string> pick_file(const std::string& start_folder) override;

 private:
  std::optional<std::string> ask(bool folder, const std::string& start_folder);

  UiThread& ui_;
  HWND owner_;
};

}  // namespace nk::win
