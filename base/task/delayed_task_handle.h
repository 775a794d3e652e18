// DelayedTaskHandle: what a cancellable delayed post returns. Cancelling
// turns the queued task into a no-op (queues may drop it early).
//
// The handle and its token belong to the sequence the task was posted to:
// cancel, query and destroy them there.

#ifndef BASE_TASK_DELAYED_TASK_HANDLE_H_
#define BASE_TASK_DELAYED_TASK_HANDLE_H_

#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"

namespace base {

// The object behind a handle that can tell whether the task is still
// pending and cancel it.
class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;
  virtual ~CancelToken();

  // True while the posted task exists and has neither started nor been
  // cancelled.
  virtual bool StillPending() const = 0;
  // Makes the posted task a no-op.
  virtual void Cancel() = 0;
};

// The token of the default cancellable post: the posted wrapper holds a
// WeakHandle of the token's factory and runs the task only while it is
// alive.
class WeakCancelToken : public CancelToken {
 public:
  WeakCancelToken() = default;
  ~WeakCancelToken() override;

  bool StillPending() const override;
  void Cancel() override;

  // A closure that runs `task` once unless the token was cancelled or
  // destroyed first. Running it ends the pending state before the task runs.
  SingleUseClosure Wrap(SingleUseClosure task);

 private:
  void RunWrapped(SingleUseClosure task);

  WeakHandleFactory<WeakCancelToken> weak_factory_{this};
};

class DelayedTaskHandle {
 public:
  DelayedTaskHandle() = default;
  explicit DelayedTaskHandle(std::unique_ptr<CancelToken> token)
      : token_(std::move(token)) {}
  DelayedTaskHandle(DelayedTaskHandle&&) noexcept = default;
  // Takes the other's token and destroys its own (which cancels its task).
  DelayedTaskHandle& operator=(DelayedTaskHandle&&) noexcept = default;
  ~DelayedTaskHandle();

  // False when empty, else whether the task is still pending.
  bool StillPending() const;
  // When not empty: cancels the task and drops the token.
  void Cancel();
  // Destroys the token (which also cancels the task).
  void Reset() { token_.reset(); }

  // The same queries under the names posting code elsewhere uses.
  bool IsValid() const { return StillPending(); }
  void CancelTask() { Cancel(); }

 private:
  std::unique_ptr<CancelToken> token_;
};

}  // namespace base

#endif  // BASE_TASK_DELAYED_TASK_HANDLE_H_
