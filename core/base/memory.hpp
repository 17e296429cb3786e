// How the process's allocator keeps and returns memory. A large block the
// allocator hands back to the system at once costs a page fault per page the
// next time one is needed (a video encoder's set-up touches tens of
// megabytes), so a process that sets up the same large state again and again
// keeps freed pages and gives them back once it has been idle a while.
#pragma once

namespace core::memory {

// Serves blocks up to 32 MiB from the allocator's own heaps and keeps up to
// 128 MiB of free pages at their tops, instead of mapping and unmapping each
// large block. Process-wide; once is enough, later calls do nothing.
void keep_freed_pages();

// Gives every free page of the allocator's heaps back to the system.
void release_free_pages();

}  // namespace core::memory
