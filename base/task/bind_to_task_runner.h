// BindToTaskRunner: wraps a callback so that running the wrapper posts the
// callback, with the arguments it was run with, to a given runner.
//
//   auto on_done = BindToTaskRunner(GetCurrentSequencedTaskRunner(),
//                                   std::move(reply), FROM_HERE);
//   // Any thread: std::move(on_done).Run(true) posts reply(true) home.

#ifndef BASE_TASK_BIND_TO_TASK_RUNNER_H_
#define BASE_TASK_BIND_TO_TASK_RUNNER_H_

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/task/task_runner.h"

namespace base {

template <typename T, typename... Args>
SingleUseCallback<void(Args...)> BindToTaskRunner(
    TaskRunnerRef<T> runner, SingleUseCallback<void(Args...)> callback,
    const SourceLocation& from_here) {
  CHECK(runner);
  CHECK(callback);
  return BindSingleUse(
      [](TaskRunnerRef<T> runner, SingleUseCallback<void(Args...)> callback,
         const SourceLocation& from_here, Args... args) {
        runner->PostTask(
            from_here, BindSingleUse(std::move(callback), std::move(args)...));
      },
      std::move(runner), std::move(callback), from_here);
}

}  // namespace base

#endif  // BASE_TASK_BIND_TO_TASK_RUNNER_H_
