/*
 * Keeps a per-thread chain of boost records, each of which puts back the saved scheduling type
 * when destroyed; records must therefore be destroyed on their own thread, newest first.
 */
#include "base/threading/scoped_thread_type_boost.h"

#include <utility>

#include "base/threading/current_thread_type.h"

namespace base {

namespace {

thread_local ScopedThreadTypeBoost* g_current_boost = nullptr;

}  // namespace

ScopedThreadTypeBoost::ScopedThreadTypeBoost(const void* owner,
                                             ThreadType saved_type,
                                             bool boosted,
                                             bool may_change_type)
    : saved_type_(saved_type),
      boosted_(boosted),
      may_change_type_(may_change_type),
      previous_(std::exchange(g_current_boost, this)),
      owner_(owner) {}

ScopedThreadTypeBoost::~ScopedThreadTypeBoost() {
  // Without an owner, a real boost and permission to change, scheduling stays as it is; the record
  // is unlinked in every case.
  if (owner_ && boosted_) {
    if (may_change_type_)
      internal::ApplySchedulingToCurrentThread(saved_type_);
    boosted_ = false;
  }
  g_current_boost = previous_;
  owner_ = nullptr;
}

ScopedThreadTypeBoost* ScopedThreadTypeBoost::Current() {
  return g_current_boost;
}

}  // namespace base
