// A long key operation as the background scheduler holds it.

#ifndef NET_DEVICE_BOUND_SESSIONS_BACKGROUND_TASK_H_
#define NET_DEVICE_BOUND_SESSIONS_BACKGROUND_TASK_H_

#include <cstdint>
#include <optional>

#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/device_bound_sessions/unexportable_key_types.h"

namespace unexportable_keys {

class BackgroundTask {
 public:
  virtual ~BackgroundTask() = default;

  // Runs the work on `runner`; `completion` runs on the calling sequence
  // once the result is back.
  virtual void Run(base::TaskRunnerRef<base::SequencedTaskRunner> runner,
                   base::SingleUseClosure completion) = 0;
  virtual void ReplyWithResult() = 0;
  virtual void ResetForRetry() = 0;
  virtual BackgroundTaskStatus GetStatus() const = 0;
  virtual BackgroundTaskPriority GetPriority() const = 0;
  virtual BackgroundTaskType GetType() const = 0;
  virtual base::TimeDelta GetElapsedTimeSinceCreation() const = 0;
  // Present once Run was called.
  virtual std::optional<base::TimeDelta> GetElapsedTimeSinceRun() const = 0;
  virtual uint64_t GetRetryCount() const = 0;
  virtual bool ShouldRetry() const = 0;
};

}  // namespace unexportable_keys

#endif  // NET_DEVICE_BOUND_SESSIONS_BACKGROUND_TASK_H_
