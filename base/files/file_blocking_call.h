// The blocking scope that every blocking file operation opens, named after
// the operation so that traces and blocking observers show which one it was.

#ifndef BASE_FILES_FILE_BLOCKING_CALL_H_
#define BASE_FILES_FILE_BLOCKING_CALL_H_

#include "base/source_location.h"
#include "base/threading/scoped_blocking_call.h"

// Opens a MAY_BLOCK scope until the end of the enclosing block; `name` is a
// string literal that becomes the location's function name.
#define SCOPED_FILE_BLOCKING_CALL(name)                  \
  ::base::ScopedBlockingCall scoped_file_blocking_call_( \
      ::base::SourceLocation(name, __FILE__, __LINE__),  \
      ::base::BlockingType::MAY_BLOCK)

#endif  // BASE_FILES_FILE_BLOCKING_CALL_H_
