// What descriptor watching on a pump's thread is made of: the FdWatcher
// interface the pump calls when a descriptor is ready, the interest modes,
// and the part every pump's watch controller shares.

#ifndef BASE_MESSAGE_LOOP_FD_WATCHER_H_
#define BASE_MESSAGE_LOOP_FD_WATCHER_H_

#include <cstdint>

#include "base/source_location.h"

namespace base {

// Implemented by the code that watches a descriptor. Called on the pump's
// thread.
class FdWatcher {
 public:
  virtual void OnFileCanReadWithoutBlocking(int fd) = 0;
  virtual void OnFileCanWriteWithoutBlocking(int fd) = 0;

 protected:
  virtual ~FdWatcher() = default;
};

// Which readiness a watch reports.
enum class FdInterest : int32_t {
  READABLE = 1,
  WRITABLE = 2,
  READABLE_OR_WRITABLE = 3,
};

inline bool WantsRead(FdInterest mode) {
  return mode == FdInterest::READABLE ||
         mode == FdInterest::READABLE_OR_WRITABLE;
}
inline bool WantsWrite(FdInterest mode) {
  return mode == FdInterest::WRITABLE ||
         mode == FdInterest::READABLE_OR_WRITABLE;
}

// The part of a watch controller that every pump's controller shares.
// Owned by the watching code; destroying a controller stops its watch.
class FdWatchControllerBase {
 public:
  explicit FdWatchControllerBase(const SourceLocation& created_from)
      : created_from_(created_from) {}
  FdWatchControllerBase(const FdWatchControllerBase&) = delete;
  FdWatchControllerBase& operator=(const FdWatchControllerBase&) = delete;
  virtual ~FdWatchControllerBase() = default;

  // Stops the watch; true on success.
  virtual bool StopWatching() = 0;

  // Where the controller was made; reported with every dispatch.
  const SourceLocation& created_from() const { return created_from_; }

 private:
  const SourceLocation created_from_;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_FD_WATCHER_H_
