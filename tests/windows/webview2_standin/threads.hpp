#pragma once
// Which thread the launcher calls the stand-in on, and whether it calls from inside one of the
// events the stand-in raised: a real web view takes calls on its UI thread only, and answers
// that arrive while the event that asked for them is still running came synchronously.
#include <string>

namespace nk::standin {

// On the thread that created the environment (the launcher's UI thread).
void remember_ui_thread();
// "ui", or "other" for any other thread.
std::string thread_name();

// Raised events mark themselves (EventScope) while the launcher's handler runs.
bool in_event();
class EventScope {
 public:
  EventScope();
  ~EventScope();
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;
};

}  // namespace nk::standin
