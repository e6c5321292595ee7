#pragma once
// The window's sizes measured against the screen it opens on: on a small or densely scaled
// screen (1920 x 1080 at scale 2 is 960 x 540 logical pixels) neither its first size nor its
// minimum may reach past the work area, or part of the page sits beyond the screen's edge.
#include <gtk/gtk.h>

namespace nk::gtk {

struct WindowSize {
  int width = 0;
  int height = 0;
};

// `wanted`, made no larger than the work area (logical pixels) of the monitor the realized
// window is on; unchanged when no monitor is known.
WindowSize fit_to_work_area(GtkWindow* window, WindowSize wanted);

}  // namespace nk::gtk
