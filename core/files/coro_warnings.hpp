// g++ 12 inlines Asio's coroutine-frame allocator into a coroutine's ramp and
// then pairs the frame's class-specific operator delete with the plain
// allocation inside it, reporting -Wmismatched-new-delete for code that is
// correct. Included by the file tasks' sources, which are mostly coroutines.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
