#pragma once
// The process's heap, as the system's allocator keeps it. One implementation per OS.

namespace nk::platform {

// Asks the allocator to serve every thread from one pool; called before any thread starts. A
// run frees its manifest on one thread and then builds its memory of installed files on
// another: with a pool per thread, the pages the first freed would stay with the process
// beside the second's. Once a run is under way its threads allocate little, so they seldom
// wait for each other.
void share_one_heap_pool();

// Hands the heap's free pages back to the system, as after a large structure is dropped.
void release_free_memory();

}  // namespace nk::platform
