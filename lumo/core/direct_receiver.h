#ifndef LUMO_CORE_DIRECT_RECEIVER_H_
#define LUMO_CORE_DIRECT_RECEIVER_H_

#include <cstdint>
#include <map>

#include "base/memory/weak_handle.h"
#include "lumo/core/system_thunks.h"
#include "nexo/api.h"

namespace lumo::core {

// Whether a receiver bound on this thread should get its messages directly:
// the feature "NetworkContextDirectReceiver" (off by default) is on and the
// thread runs the IO message pump.
bool ShouldUseDirectReceiver();

// For tests: the feature above answers `enabled` for the life of the scope.
class ScopedDirectReceiverFeatureForTesting {
 public:
  explicit ScopedDirectReceiverFeatureForTesting(bool enabled);
  ~ScopedDirectReceiverFeatureForTesting();
  ScopedDirectReceiverFeatureForTesting(
      const ScopedDirectReceiverFeatureForTesting&) = delete;
  ScopedDirectReceiverFeatureForTesting& operator=(
      const ScopedDirectReceiverFeatureForTesting&) = delete;

 private:
  const int previous_;
};

// A second node of the core in this process, one per thread at most, that
// receives on its own thread: pipe ends moved onto it are read there with
// no hop through the process's IO thread. The process's node sends each
// adopted pipe over a control portal pair; the receiving thread merges it
// with the portal it handed out.
class ThreadLocalNode {
 public:
  // Holds one reference to the thread's instance.
  class Ref {
   public:
    Ref() = default;
    explicit Ref(ThreadLocalNode* node) : node_(node) {}
    Ref(Ref&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Reset(); }

    void Reset();
    ThreadLocalNode* get() const { return node_; }
    ThreadLocalNode* operator->() const { return node_; }

   private:
    ThreadLocalNode* node_ = nullptr;
  };

  ThreadLocalNode(const ThreadLocalNode&) = delete;
  ThreadLocalNode& operator=(const ThreadLocalNode&) = delete;

  // The calling thread's instance, made on first use. The thread must have
  // a current single-thread task runner; the process's node must exist.
  static Ref GetOrCreate();

  // Moves `pipe`, a message-pipe end of the process's node, onto this node
  // and answers the portal to bind in its place, or `pipe` itself when it
  // could not be sent.
  LumoHandle AdoptPipe(LumoHandle pipe);

  NexoHandle node() const { return node_; }
  // The process's end of the control portal pair, for tests that send a
  // control parcel of their own.
  NexoHandle global_portal_for_testing() const { return global_portal_; }
  // Pipes sent and not merged yet.
  size_t num_pending_pipes_for_testing() const { return pending_pipes_.size(); }

 private:
  ThreadLocalNode();
  ~ThreadLocalNode();

  void AddRef() { ++ref_count_; }
  void Release();

  // Arms the trap on `portal_`, taking what is already there.
  void WatchForIncomingTransfers();
  static void OnTrapEvent(const NexoTrapEvent* event);
  // Takes one control parcel and merges its pipe; false when none could be
  // read.
  [[nodiscard]] bool TakeOneControlParcel();

  int32_t ref_count_ = 0;
  NexoHandle node_ = 0;
  NexoHandle portal_ = 0;
  NexoHandle global_portal_ = 0;
  uint64_t next_pipe_id_ = 0;
  std::map<uint64_t, NexoHandle> pending_pipes_;
  base::WeakHandleFactory<ThreadLocalNode> weak_factory_{this};
};

}  // namespace lumo::core

#endif  // LUMO_CORE_DIRECT_RECEIVER_H_
