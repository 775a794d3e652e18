/*
 * Locks a set of mutexes in one global order and releases them in reverse.
 */
#include "nexo/multi_router_lock.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace nexo {

MultiRouterLock::MultiRouterLock(std::vector<std::mutex*> mutexes)
    : mutexes_(std::move(mutexes)) {
  // std::less orders even pointers to unrelated objects, which a plain < does not promise.
  std::sort(mutexes_.begin(), mutexes_.end(), std::less<std::mutex*>());
  // std::unique drops only adjacent repeats, so the sort must come first.
  mutexes_.erase(std::unique(mutexes_.begin(), mutexes_.end()), mutexes_.end());
  for (std::mutex* m : mutexes_) m->lock();
}

MultiRouterLock::~MultiRouterLock() {
  for (auto it = mutexes_.rbegin(); it != mutexes_.rend(); ++it) {
    (*it)->unlock();
  }
}

}  // namespace nexo
