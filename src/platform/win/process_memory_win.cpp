#include "platform/process_memory.hpp"

#include <windows.h>

namespace nk::platform {

// Every thread already allocates from the one process heap.
void share_one_heap_pool() {}

void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace nk::platform
