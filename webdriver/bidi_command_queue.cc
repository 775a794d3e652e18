#include "webdriver/bidi_command_queue.h"

#include <utility>

namespace webdriver {

BidiCommandQueue::BidiCommandQueue() = default;
BidiCommandQueue::~BidiCommandQueue() = default;

void BidiCommandQueue::Add(Task task) {
  base::AutoLock hold(lock_);
  tasks_.push_back(std::move(task));
}

void BidiCommandQueue::RunQueued(bool inside_wait) {
  if (running_) return;
  running_ = true;
  Task task;
  // The lock is not held while a command runs: the command thread may add
  // more meanwhile.
  while (TakeFirst(&task)) std::move(task).Run(inside_wait);
  running_ = false;
}

bool BidiCommandQueue::IsEmpty() {
  base::AutoLock hold(lock_);
  return tasks_.empty();
}

bool BidiCommandQueue::TakeFirst(Task* task) {
  base::AutoLock hold(lock_);
  if (tasks_.empty()) return false;
  *task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

}  // namespace webdriver
