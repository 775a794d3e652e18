#ifndef NEXO_MULTI_ROUTER_LOCK_H_
#define NEXO_MULTI_ROUTER_LOCK_H_

#include <mutex>
#include <vector>

namespace nexo {

// Holds the locks of several routers, taken in ascending address order so
// that any two operations over overlapping sets cannot deadlock. A mutex
// named twice (two of the routers are one) is taken once. Every operation
// that needs more than one router's lock at a time takes them through
// this, and takes no other router's lock while it is held.
class MultiRouterLock {
 public:
  explicit MultiRouterLock(std::vector<std::mutex*> mutexes);
  ~MultiRouterLock();
  MultiRouterLock(const MultiRouterLock&) = delete;
  MultiRouterLock& operator=(const MultiRouterLock&) = delete;

 private:
  std::vector<std::mutex*> mutexes_;
};

}  // namespace nexo

#endif  // NEXO_MULTI_ROUTER_LOCK_H_
