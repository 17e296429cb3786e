// Splitting one picture's work into parts on a few persistent threads: the
// colour conversions of every frame run here instead of starting threads of
// their own each time.
#pragma once

#include <functional>

namespace core {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned usable_cpus();

// Runs part(0) … part(count - 1) and returns when every one has run. The
// parts go to the process's pool of persistent threads (one fewer than the
// usable CPUs, at most 7) and to the calling thread, which works too; while
// another caller has the pool, or when it has no threads, they all run here.
// Parts must be independent of each other.
void run_parts(int count, const std::function<void(int)>& part);

}  // namespace core
