/*
 * Limits a wanted window size to the usable area of one monitor.
 */
#include "host/gtk/window_size.hpp"

#include <algorithm>

namespace nk::gtk {

WindowSize fit_to_work_area(GtkWindow* window, WindowSize wanted) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  // A window not yet realized has no GdkWindow; the primary monitor, then the first one, stands
  // in.
  GdkMonitor* monitor = own != nullptr ? gdk_display_get_monitor_at_window(display, own) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return wanted;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return wanted;
  // Each side is limited separately: 1280 x 500 on a 960 x 540 area gives 960 x 500.
  return {std::min(wanted.width, area.width), std::min(wanted.height, area.height)};
}

}  // namespace nk::gtk
