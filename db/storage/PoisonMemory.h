// Marks memory an allocator of the engine holds but has not handed out, so
// that the address sanitizer reports a use of it as it would a freed heap
// block. No code in other builds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_POOL_ASAN 1
#endif
#endif
#ifdef OSTREL_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define OSTREL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define OSTREL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define OSTREL_POISON(p, n) ((void)(p), (void)(n))
#define OSTREL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
