#ifndef LUMO_BINDINGS_CONNECTION_GROUP_H_
#define LUMO_BINDINGS_CONNECTION_GROUP_H_

// Lets the owner of a service learn when every connection handed out in
// its name has gone: strong refs count members, and the drop of the count
// to zero posts the owner's callback.

#include <stdint.h>

#include <atomic>

#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"

namespace lumo {

class ConnectionGroup {
 public:
  class Ref {
   public:
    enum Type : uint32_t { kWeak = 0, kStrong = 1 };

    Ref() = default;
    // Copies are always strong (empty for an empty source).
    Ref(const Ref& other);
    Ref& operator=(const Ref& other);
    Ref(Ref&& other) noexcept;
    Ref& operator=(Ref&& other) noexcept;
    ~Ref();

    void Reset();
    Ref WeakCopy() const;
    bool HasZeroRefs() const;
    // Makes `parent` the group's parent, on the group's task runner.
    void SetParentGroup(Ref parent);

    Type type() const { return type_; }
    ConnectionGroup* group() const { return group_; }
    explicit operator bool() const { return group_ != nullptr; }

   private:
    friend class ConnectionGroup;
    Ref(Type type, ConnectionGroup* group);

    Type type_ = kWeak;
    ConnectionGroup* group_ = nullptr;
  };

  // A new group and its creator's weak ref, which never counts. With a null
  // `task_runner` nothing is ever posted.
  static Ref Create(base::ReusableClosure notification_callback,
                    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner);

  void AddGroupRef();
  void ReleaseGroupRef();
  uint32_t num_refs() const { return num_refs_.load(); }

  // The group's own lifetime.
  void AddReference() const;
  void ReleaseReference() const;

 private:
  ConnectionGroup(base::ReusableClosure notification_callback,
                  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner);
  ~ConnectionGroup();

  base::ReusableClosure notification_callback_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  Ref parent_;
  std::atomic<uint32_t> num_refs_{0};
  mutable std::atomic<int32_t> ref_count_{0};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_CONNECTION_GROUP_H_
