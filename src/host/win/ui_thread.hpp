#pragma once
// Hands work to the window's UI thread (the thread that runs the message loop and owns the
// web view), through a message-only window of its own: its messages are dispatched by every
// loop on that thread, the main one and the modal ones of dialogs alike.
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace nk::win {

class UiThread {
 public:
  // On the UI thread, before the first post.
  UiThread();
  // On the UI thread: tasks not run yet are destroyed unrun.
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  // Any thread: runs `task` on the UI thread; tasks posted from one thread run in the order
  // they were posted, and every task is destroyed there.
  void post(std::function<void()> task);

  bool on_ui_thread() const { return GetCurrentThreadId() == thread_; }

 private:
  static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted();

  DWORD thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace nk::win
