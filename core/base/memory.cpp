#include "core/base/memory.hpp"

#include <malloc.h>

#include <mutex>

namespace core::memory {

void keep_freed_pages() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Both set explicitly, so the allocator's own moving thresholds are off.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
    });
}

void release_free_pages() { malloc_trim(0); }

}  // namespace core::memory
