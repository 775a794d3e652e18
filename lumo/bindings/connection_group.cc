/*
 * Keeps two counts per group: one for refs of either type, which decides when the group is
 * deleted, and one for strong refs, which decides when its callback is posted. A Ref takes its
 * counts when built and returns them in Reset. A group can hold its parent's ref, so deleting a
 * child may bring the parent's strong count to zero.
 */
#include "lumo/bindings/connection_group.h"

#include "base/check.h"
#include "base/functional/bind.h"

namespace lumo {

ConnectionGroup::Ref::Ref(Type type, ConnectionGroup* group)
    : type_(type), group_(group) {
  if (group_) group_->AddReference();
  if (group_ && type_ == kStrong) group_->AddGroupRef();
}

ConnectionGroup::Ref::Ref(const Ref& other)
    : Ref(other.group_ ? kStrong : kWeak, other.group_) {}

ConnectionGroup::Ref& ConnectionGroup::Ref::operator=(const Ref& other) {
  if (this == &other) return *this;
  // Take the new reference first: `other` may be the last thing keeping
  // the group alive through this ref.
  Ref copy(other);
  *this = std::move(copy);
  return *this;
}

ConnectionGroup::Ref::Ref(Ref&& other) noexcept
    : type_(std::exchange(other.type_, kWeak)),
      group_(std::exchange(other.group_, nullptr)) {}

ConnectionGroup::Ref& ConnectionGroup::Ref::operator=(Ref&& other) noexcept {
  if (this == &other) return *this;
  // `other` still holds its own reference, so a group named by both refs survives this.
  Reset();
  type_ = std::exchange(other.type_, kWeak);
  group_ = std::exchange(other.group_, nullptr);
  return *this;
}

ConnectionGroup::Ref::~Ref() { Reset(); }

void ConnectionGroup::Ref::Reset() {
  ConnectionGroup* group = std::exchange(group_, nullptr);
  const Type type = std::exchange(type_, kWeak);
  if (!group) return;
  // The strong count goes first, since ReleaseReference may delete the group.
  if (type == kStrong) group->ReleaseGroupRef();
  group->ReleaseReference();
}

ConnectionGroup::Ref ConnectionGroup::Ref::WeakCopy() const {
  return Ref(kWeak, group_);
}

bool ConnectionGroup::Ref::HasZeroRefs() const {
  return !group_ || group_->num_refs() == 0;
}

// A weak ref passed as an lvalue is copied and so arrives strong; a moved one keeps its type.
// Without a task runner, `parent` is dropped on return.
void ConnectionGroup::Ref::SetParentGroup(Ref parent) {
  CHECK(group_);
  if (!group_->task_runner_) return;
  group_->task_runner_->PostTask(
      base::SourceLocation("SetParentGroup", __FILE__, __LINE__),
      base::BindSingleUse(
          [](Ref group, Ref parent) {
            group.group()->parent_ = std::move(parent);
          },
          WeakCopy(), std::move(parent)));
}

ConnectionGroup::Ref ConnectionGroup::Create(
    base::ReusableClosure notification_callback,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner) {
  return Ref(Ref::kWeak, new ConnectionGroup(std::move(notification_callback),
                                             std::move(task_runner)));
}

ConnectionGroup::ConnectionGroup(
    base::ReusableClosure notification_callback,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner)
    : notification_callback_(std::move(notification_callback)),
      task_runner_(std::move(task_runner)) {}

ConnectionGroup::~ConnectionGroup() { parent_.Reset(); }

void ConnectionGroup::AddGroupRef() { num_refs_.fetch_add(1); }

void ConnectionGroup::ReleaseGroupRef() {
  const uint32_t before = num_refs_.fetch_sub(1);
  CHECK_GT(before, 0u);
  // `before` is the old value: going from 2 to 1 posts nothing, from 1 to 0 posts the callback.
  if (before != 1 || !task_runner_ || !notification_callback_) return;
  task_runner_->PostTask(
      base::SourceLocation("ReleaseGroupRef", __FILE__, __LINE__),
      base::BindSingleUse(notification_callback_));
}

void ConnectionGroup::AddReference() const {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void ConnectionGroup::ReleaseReference() const {
  // Acquire-release ordering makes other holders' earlier writes visible to the thread that
  // deletes.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace lumo
