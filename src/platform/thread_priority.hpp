#pragma once
// How the scheduler treats the launcher's own worker threads. One implementation per OS.

namespace nk::platform {

// Marks the calling thread as throughput work that need not run the instant it is woken:
// hashing, writing and committing keep pace by running whenever a core is free, but they stop
// taking the core away from the thread that drives the connections each time it hands them a
// block. Their share of the CPU is unchanged. Best effort: a refusal leaves the thread as it was.
void mark_thread_as_batch_work();

}  // namespace nk::platform
