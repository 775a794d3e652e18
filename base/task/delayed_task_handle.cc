#include "base/task/delayed_task_handle.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"

namespace base {

CancelToken::~CancelToken() = default;

WeakCancelToken::~WeakCancelToken() = default;

bool WeakCancelToken::StillPending() const {
  return weak_factory_.HasWeakHandles();
}

void WeakCancelToken::Cancel() { weak_factory_.InvalidateAll(); }

SingleUseClosure WeakCancelToken::Wrap(SingleUseClosure task) {
  return BindSingleUse(&WeakCancelToken::RunWrapped,
                       weak_factory_.GetWeakHandle(), std::move(task));
}

void WeakCancelToken::RunWrapped(SingleUseClosure task) {
  // Once started the task can no longer be cancelled. The task may destroy
  // this token, so nothing touches `this` after it runs.
  weak_factory_.InvalidateAll();
  CHECK(task);
  std::move(task).Run();
}

DelayedTaskHandle::~DelayedTaskHandle() = default;

bool DelayedTaskHandle::StillPending() const {
  return token_ != nullptr && token_->StillPending();
}

void DelayedTaskHandle::Cancel() {
  if (!token_) return;
  token_->Cancel();
  token_.reset();
}

}  // namespace base
