// Marks an object that is leaked on purpose, so that LeakSanitizer neither
// reports it nor what it holds. Code that gives up an object for good (a
// task refused after shutdown began, whose bound objects must not be
// destroyed on this thread) says so at the place it does, instead of a
// suppression elsewhere naming the function.

#ifndef BASE_DEBUG_LEAK_ANNOTATIONS_H_
#define BASE_DEBUG_LEAK_ANNOTATIONS_H_

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace base {

// `object` must point at the start of a heap allocation.
inline void AnnotateLeakedObject(const void* object) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(object);
#else
  (void)object;
#endif
}

}  // namespace base

#endif  // BASE_DEBUG_LEAK_ANNOTATIONS_H_
