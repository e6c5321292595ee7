#pragma once
// One launcher window per user: the first start holds a named mutex of the user's own
// (Local\NorvexKaelisLauncher-<user SID>); a second start finds it held, brings the first
// window forward and ends.
#include <windows.h>

#include "platform/win/handle.hpp"

namespace nk::win {

class SingleInstance {
 public:
  // Takes the user's instance, or learns that another process has it.
  SingleInstance();
  bool first() const { return first_; }

  // A later start: restores and raises the first start's window of class `window_class`
  // (waiting a moment for it when that start has not made it yet). Answers whether it was found.
  static bool bring_forward(const wchar_t* window_class);

 private:
  platform::win::Handle mutex_;
  bool first_ = true;
};

}  // namespace nk::win
