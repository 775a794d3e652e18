#ifndef WEBDRIVER_NET_RECEIVED_MESSAGE_QUEUE_H_
#define WEBDRIVER_NET_RECEIVED_MESSAGE_QUEUE_H_

// The messages a channel's IO thread receives for the channel's owner, under
// one lock: the IO thread pushes them and marks the end of the connection,
// the owner waits for the next one. The pipe and the WebSocket channel both
// keep theirs here. The queue is destroyed on the thread that pushes: a push
// signals the owner after releasing the lock.

#include <deque>
#include <string>

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "webdriver/net/deadline.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

// Whether a received text goes to the queue: everything except a JSON
// object whose "id" is present but not a positive integer (replies to
// commands relayed for a WebSocket client, which nobody here waits for).
bool ShouldQueueMessage(const std::string& text);

class ReceivedMessageQueue {
 public:
  // What the owner gets once the connection has ended: the messages still
  // queued, or none.
  enum class AfterClose { kDeliverQueued, kDropQueued };

  // The owner's wake is posted under `arrival` for a message and under
  // `close` for the end of the connection: the channel's own steps.
  ReceivedMessageQueue(AfterClose after_close,
                       const base::SourceLocation& arrival,
                       const base::SourceLocation& close);
  ReceivedMessageQueue(const ReceivedMessageQueue&) = delete;
  ReceivedMessageQueue& operator=(const ReceivedMessageQueue&) = delete;
  ~ReceivedMessageQueue();

  // Posts `wake` to `runner` whenever a message arrives in an empty queue,
  // also while the owner waits in Receive and takes it itself: the wake
  // runs once the owner's current task is done, so that what the message
  // changed (a page gone, say) is looked at outside any command. Also when
  // the connection ends if Close is asked to. A null `wake` stops that.
  void SetWake(base::TaskRunnerRef<base::SequencedTaskRunner> runner,
               base::ReusableClosure wake);

  void SetConnected(bool connected);
  bool IsConnected();
  void Clear();

  // Queues `message` unless ShouldQueueMessage refuses it, and wakes any
  // waiting Receive. From the IO thread, or from the owner's thread while
  // it reads for its own Receive.
  void Push(std::string message);
  // IO thread: the connection has ended; a waiting Receive returns.
  void Close(bool wake_owner);

  bool HasQueuedMessage();
  // Waits until a message is queued, the connection has ended or the
  // deadline has passed.
  [[nodiscard]] ReceiveStatus Receive(std::string* message,
                                      const Deadline& deadline);

  // How many Receive calls are waiting now.
  int WaitingReceiversForTesting();

 private:
  // The owner's wake, taken under the lock and posted once it is released:
  // the woken owner's first step is to take the lock.
  struct Wake {
    base::TaskRunnerRef<base::SequencedTaskRunner> runner;
    base::ReusableClosure closure;
    base::SourceLocation location;
    void Post();
  };

  [[nodiscard]] Wake TakeWakeLocked(const base::SourceLocation& location);

  const AfterClose after_close_;
  const base::SourceLocation arrival_location_;
  const base::SourceLocation close_location_;
  base::Lock lock_;
  bool connected_ = false;
  std::deque<std::string> messages_;
  // Receive calls inside their wait.
  int waiting_receivers_ = 0;
  base::ConditionVariable changed_{&lock_};
  base::TaskRunnerRef<base::SequencedTaskRunner> wake_runner_;
  base::ReusableClosure wake_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_RECEIVED_MESSAGE_QUEUE_H_
