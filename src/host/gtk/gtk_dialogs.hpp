#pragma once
#include <gtk/gtk.h>

#include "game/dialogs.hpp"

namespace nk::gtk {

// The native pickers (GtkFileChooserNative, so a desktop portal is used where there is one).
// Called from the command worker: each dialog is shown on the UI thread, modal to the window,
// while the calling thread waits for the user's answer. Never call from the UI thread.
class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  std::optional<std::string> pick_folder() override;
  std::optional<std::string> pick_file(const std::string& start_folder) override;

 private:
  GtkWindow* parent_;
};

}  // namespace nk::gtk
