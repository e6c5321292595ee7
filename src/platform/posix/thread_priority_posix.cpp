#include "platform/thread_priority.hpp"

#include <sched.h>

namespace nk::platform {

void mark_thread_as_batch_work() {
  // On Linux, 0 names the calling thread. SCHED_BATCH keeps the nice value and the share;
  // it only drops the preemption on wakeup. Other systems may not know it.
#ifdef SCHED_BATCH
  sched_param none{};
  (void)::sched_setscheduler(0, SCHED_BATCH, &none);
#endif
}

}  // namespace nk::platform
