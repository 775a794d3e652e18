// A blocking scope around file work, skipped for in-memory databases.

#ifndef SQL_BLOCKING_SCOPE_H_
#define SQL_BLOCKING_SCOPE_H_

#include <optional>

#include "base/threading/scoped_blocking_call.h"

namespace sql {

class ScopedFileBlockingCall {
 public:
  explicit ScopedFileBlockingCall(bool in_memory) {
    if (!in_memory) scope_.emplace(FROM_HERE, base::BlockingType::MAY_BLOCK);
  }
  ScopedFileBlockingCall(const ScopedFileBlockingCall&) = delete;
  ScopedFileBlockingCall& operator=(const ScopedFileBlockingCall&) = delete;

 private:
  std::optional<base::ScopedBlockingCall> scope_;
};

}  // namespace sql

#endif  // SQL_BLOCKING_SCOPE_H_
