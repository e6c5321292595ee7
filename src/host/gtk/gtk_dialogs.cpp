/*
 * Lets a thread other than the UI thread ask the user for a path and wait for it. The request is
 * made on the calling thread, shown on the UI thread and answered from the dialog's response
 * signal, with a promise carrying the path back. Called on the UI thread, the wait would block the
 * loop that has to show the dialog.
 */
#include "host/gtk/gtk_dialogs.hpp"

#include <future>
#include <memory>

#include "core/text.hpp"
#include "host/gtk/gobject_ptr.hpp"
#include "host/gtk/ui_thread.hpp"

namespace nk::gtk {
namespace {

struct Request {
  GtkWindow* parent;
  GtkFileChooserAction action;
  std::optional<std::string> start_folder;
  std::promise<std::optional<std::string>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the ownership that ask released, so the request is freed when this handler returns.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  std::optional<std::string> chosen;
  // Cancelling or closing the dialog leaves `chosen` empty, which the caller receives as no
  // choice.
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // File names are bytes on this system; the page gets UTF-8 text.
    if (name) chosen = to_utf8_lossy(name.get());
  }
  g_object_unref(dialog);
  request->answer.set_value(std::move(chosen));
}

// Runs on the UI thread; owns `request` until the dialog answers.
void show(Request* request) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, request->parent, request->action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // Without a start folder, or with an empty one, the chooser picks where it opens.
  if (request->start_folder && !request->start_folder->empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->start_folder->c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::optional<std::string> ask(GtkWindow* parent, GtkFileChooserAction action,
                               std::optional<std::string> start_folder) {
  auto request = std::make_unique<Request>(Request{parent, action, std::move(start_folder), {}});
  // Taken before posting: once posted, the request belongs to the UI thread and may already be
  // deleted.
  auto answer = request->answer.get_future();
  post_to_ui_thread([raw = request.release()] { show(raw); });
  return answer.get();
}

}  // namespace

std::optional<std::string> GtkDialogs::pick_folder() {
  return ask(parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::nullopt);
}

std::optional<std::string> GtkDialogs::pick_file(const std::string& start_folder) {
  return ask(parent_, GTK_FILE_CHOOSER_ACTION_OPEN, start_folder);
}

}  // namespace nk::gtk
