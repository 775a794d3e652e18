// SharedRecord: the base of immutable records that many copies of a value
// type share (partition keys). The count is atomic, so handles may be copied
// and dropped on any thread; records never change after creation.

#ifndef NET_BASE_SHARED_RECORD_H_
#define NET_BASE_SHARED_RECORD_H_

#include <atomic>
#include <cstdint>
#include <limits>

#include "base/check.h"
#include "base/task/task_runner.h"

namespace net {

class SharedRecord {
 public:
  SharedRecord(const SharedRecord&) = delete;
  SharedRecord& operator=(const SharedRecord&) = delete;

  // Adding a reference at 2^31 - 1 stops the process.
  void AddReference() const {
    const int32_t old = count_.fetch_add(1, std::memory_order_relaxed);
    CHECK(old != std::numeric_limits<int32_t>::max());
  }
  void ReleaseReference() const {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  SharedRecord() = default;
  virtual ~SharedRecord() = default;

 private:
  mutable std::atomic<int32_t> count_{0};
};

// The counted handle of a record.
template <typename T>
using SharedRecordRef = base::TaskRunnerRef<const T>;

}  // namespace net

#endif  // NET_BASE_SHARED_RECORD_H_
