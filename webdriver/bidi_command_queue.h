#ifndef WEBDRIVER_BIDI_COMMAND_QUEUE_H_
#define WEBDRIVER_BIDI_COMMAND_QUEUE_H_

// The BiDi commands of one session on their way to its thread. The command
// thread adds them; the session thread runs them, as a task of their own
// when it is idle, and also between the slices of a classic command's wait
// on the browser. So a BiDi command that would release what a classic
// command waits for (a held request, say) is not stuck behind it.
//
// Ordering: the commands run on the session thread only, one at a time, in
// the order they were added, each exactly once. A classic command and a
// BiDi command never run interleaved except at the classic command's waits
// on the browser, where it only receives messages; what runs there hands
// the command to the mapper and does not wait itself, so the session's
// state changes only as it would between two messages of the wait.

#include <deque>

#include "base/functional/callback.h"
#include "base/synchronization/lock.h"

namespace webdriver {

class BidiCommandQueue {
 public:
  // `inside_wait` is true when the command runs during a classic command's
  // wait on the browser.
  using Task = base::SingleUseCallback<void(bool inside_wait)>;

  BidiCommandQueue();
  BidiCommandQueue(const BidiCommandQueue&) = delete;
  BidiCommandQueue& operator=(const BidiCommandQueue&) = delete;
  ~BidiCommandQueue();

  // Any thread.
  void Add(Task task);
  // Session thread: runs the queued commands oldest first, those added
  // meanwhile included. A call from within a command that is running does
  // nothing: the outer call goes on with the rest in order.
  void RunQueued(bool inside_wait);
  // Any thread.
  bool IsEmpty();

 private:
  [[nodiscard]] bool TakeFirst(Task* task);

  base::Lock lock_;
  std::deque<Task> tasks_;  // under `lock_`
  bool running_ = false;    // session thread only
};

}  // namespace webdriver

#endif  // WEBDRIVER_BIDI_COMMAND_QUEUE_H_
