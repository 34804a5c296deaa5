// The bytes of the heap in use now, by the allocator's own count: the
// sanitizer's allocator under AddressSanitizer or ThreadSanitizer, else the C
// library's (every arena, and the blocks it maps on their own).
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORTAN_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORTAN_TEST_SANITIZER_HEAP 1
#endif
#endif

#ifdef VORTAN_TEST_SANITIZER_HEAP
// The sanitizers' run-time has this call under both compilers, but only
// clang ships the header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace vortan_test {

inline size_t HeapInUse() {
#ifdef VORTAN_TEST_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace vortan_test
