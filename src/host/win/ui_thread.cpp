/*
 * Keeps posted tasks in a queue under a mutex and wakes the UI thread by a message to a hidden
 * window, whose procedure drains the queue. The static procedure finds its object through the
 * window's user data.
 */
#include "host/win/ui_thread.hpp"

#include <utility>

namespace nk::win {
namespace {

constexpr wchar_t kClassName[] = L"NorvexKaelisUiTasks";
constexpr UINT kRunPosted = WM_APP + 1;

}  // namespace

UiThread::UiThread() : thread_(GetCurrentThreadId()) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = on_message;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kClassName;
  RegisterClassExW(&type);  // fails harmlessly when registered already
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
  // Messages sent during CreateWindowExW arrive before this pointer is set; on_message passes them
  // to DefWindowProcW, which needs no object.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

UiThread::~UiThread() {
  // Windows lets only the creating thread destroy a window.
  if (window_ != nullptr) DestroyWindow(window_);
  std::lock_guard lock(mutex_);
  tasks_.clear();
}

void UiThread::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // One wake-up per task; a wake-up that finds the queue empty (an earlier one ran it) is harmless.
  PostMessageW(window_, kRunPosted, 0, 0);
}

void UiThread::run_posted() {
  for (;;) {
    // Declared inside the loop, so each task is destroyed before the next is taken, with the lock
    // released.
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, so a task may itself call post; this same loop then picks up the new
    // task.
    task();
  }
}

LRESULT CALLBACK UiThread::on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunPosted) {
    if (auto* self = reinterpret_cast<UiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA))) self->run_posted();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace nk::win
