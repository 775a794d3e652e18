// Shared by the JSON reader and writer.

#ifndef BASE_JSON_JSON_COMMON_H_
#define BASE_JSON_JSON_COMMON_H_

#include <stddef.h>

namespace base {

// The default nesting limit of the reader and the largest the writer takes.
inline constexpr size_t JSON_MAX_DEPTH = 200;

}  // namespace base

#endif  // BASE_JSON_JSON_COMMON_H_
