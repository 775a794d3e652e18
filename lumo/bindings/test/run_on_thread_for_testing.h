// Running a piece of a test on another thread and waiting for it.

#ifndef LUMO_BINDINGS_TEST_RUN_ON_THREAD_FOR_TESTING_H_
#define LUMO_BINDINGS_TEST_RUN_ON_THREAD_FOR_TESTING_H_

#include <functional>
#include <utility>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"

namespace lumo::test {

// Runs `task` on `thread` and waits until it has run.
inline void RunOn(base::Thread& thread, std::function<void()> task) {
  base::WaitableEvent done;
  thread.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](std::function<void()> task, base::WaitableEvent* done) {
                       task();
                       done->Signal();
                     },
                     std::move(task), &done));
  done.Wait();
}

}  // namespace lumo::test

#endif  // LUMO_BINDINGS_TEST_RUN_ON_THREAD_FOR_TESTING_H_
