#include "platform/thread_priority.hpp"

namespace nk::platform {

// Windows has no policy that drops only the preemption on wakeup: a lower priority would
// starve these threads behind any busy program, so they stay as they are.
void mark_thread_as_batch_work() {}

}  // namespace nk::platform
