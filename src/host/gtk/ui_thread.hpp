#pragma once
// Hands work to the window's UI thread (the thread that runs the default main context).
#include <functional>

namespace nk::gtk {

// Runs `task` on the UI thread from any thread; tasks posted from one thread run in the order
// they were posted. The task (and whatever it captured) is destroyed on the UI thread.
void post_to_ui_thread(std::function<void()> task);

}  // namespace nk::gtk
