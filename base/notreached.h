#ifndef BASE_NOTREACHED_H_
#define BASE_NOTREACHED_H_

// NOTREACHED() << "text";              stops the process at once, writing
//                                      nothing (the text goes nowhere)
// DUMP_WILL_BE_NOTREACHED() << "text"; the same at ERROR with a diagnostic
//                                      dump; the caller continues
// DUMP_WILL_BE_NOTREACHED_AT(location) the same, naming a fixed
//                                      SourceLocation (see LOG_AT in
//                                      base/logging.h)

#include "base/check.h"

namespace base::internal {

inline PlainCheckFailure NotReachedFailed(const SourceLocation& location) {
  return PlainCheckFailure(nullptr, location);
}
CheckError DumpWillBeNotReachedFailed(const SourceLocation& location);

}  // namespace base::internal

#define NOTREACHED()                  \
  ::base::internal::LogMessageVoidify() & \
      ::base::internal::NotReachedFailed(FROM_HERE).stream()

#define DUMP_WILL_BE_NOTREACHED() DUMP_WILL_BE_NOTREACHED_AT(FROM_HERE)
#define DUMP_WILL_BE_NOTREACHED_AT(location) \
  ::base::internal::LogMessageVoidify() &    \
      ::base::internal::DumpWillBeNotReachedFailed(location).stream()

#endif  // BASE_NOTREACHED_H_
