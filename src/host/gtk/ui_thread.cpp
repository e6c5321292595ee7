#include "host/gtk/ui_thread.hpp"

#include <glib.h>

namespace nk::gtk {

void post_to_ui_thread(std::function<void()> task) {
  auto* owned = new std::function<void()>(std::move(task));
  // An idle source of default priority on the default context: sources of one priority are
  // dispatched in the order they were attached, which keeps answers in order.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace nk::gtk
