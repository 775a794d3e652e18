/*
 * Gives a thread its own node, so that pipes bound there are read on that thread. GetOrCreate
 * hands out counted references to one instance per thread; building it links the new node with the
 * process's node over an in-process channel, which leaves a pair of control portals. AdoptPipe
 * opens a portal pair on the new node, keeps one end under an id and sends the pipe with that id
 * through the process's control portal. The trap on the other control portal takes the parcel,
 * looks up the id and merges the two, so an id must be recorded before its parcel is sent.
 */
#include "lumo/core/direct_receiver.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/single_thread_task_runner.h"
#include "base/threading/this_thread.h"
#include "lumo/core/core_state.h"
#include "lumo/core/nexo_driver/transport.h"
#include "lumo/core/platform_handle.h"
#include "nexo/ref.h"

namespace lumo::core {

namespace {

constinit const base::Feature kNetworkContextDirectReceiver{
    "NetworkContextDirectReceiver", base::FEATURE_DISABLED_BY_DEFAULT};

// -1: the feature's own state; 0 or 1: forced by a test.
std::atomic<int> g_feature_override{-1};

// Sample 0 is a pipe that was sent; 1 and 2 are failures.
constexpr char kAdoptPipeResult[] = "Lumo.DirectReceiver.AdoptPipeResult";
// Sample 0 is a finished merge, 1 a pipe that was never sent, 2 a control parcel that could not be
// read.
constexpr char kMergePortalsResult[] = "Lumo.DirectReceiver.MergePortalsResult";
constexpr int32_t kResultBuckets = 3;

// Connect flags of the core's node connections.
constexpr uint32_t kConnectToBroker = 1;
// Goes with kConnectReferRemote: the new node passes this one while the process's node, itself no
// broker, passes the other.
constexpr uint32_t kConnectViaReferrer = 2;
constexpr uint32_t kConnectReferRemote = 4;
constexpr uint32_t kConnectDelegateAllocation = 8;

// Set by the constructor and cleared by the destructor, so after the last reference goes a later
// GetOrCreate builds a fresh node.
thread_local ThreadLocalNode* t_current = nullptr;

// What a trap on the control portal carries: the node it serves.
struct TrapContext {
  // Weak because a trap event can still arrive when the node is being torn down.
  base::WeakHandle<ThreadLocalNode> node;
};

// A null `runner` leaves the choice of thread to the transport. The caller gets a handle that
// carries the transport's only reference and must pass it on to ConnectNode.
NexoDriverHandle NewTransport(
    NexoTransport::EndpointType source, NexoTransport::EndpointType destination,
    PlatformChannelEndpoint endpoint,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> runner) {
  nexo::Ref<NexoTransport> transport =
      runner ? nexo::AdoptRef(new NexoTransport(source, destination,
                                                std::move(endpoint),
                                                std::move(runner)))
             : nexo::AdoptRef(
                   new NexoTransport(source, destination, std::move(endpoint)));
  // Both ends of the channel live in this process, so the remote process is this one.
  transport->set_remote_process(static_cast<int32_t>(getpid()));
  return transport.release()->handle();
}

}  // namespace

bool ShouldUseDirectReceiver() {
  const int forced = g_feature_override.load(std::memory_order_relaxed);
  // Only -1 falls through to the feature list; a forced 0 answers false even if the feature is on.
  const bool enabled = forced >= 0
                           ? forced == 1
                           : base::IsFeatureEnabled(kNetworkContextDirectReceiver);
  return enabled && base::ThisThread::IsIoThread();
}

// Keeps the value it replaces, so scopes nest if they end in reverse order: with true outside and
// false inside, the override goes -1, 1, 0, 1, -1.
ScopedDirectReceiverFeatureForTesting::ScopedDirectReceiverFeatureForTesting(
    bool enabled)
    : previous_(g_feature_override.exchange(enabled ? 1 : 0)) {}

ScopedDirectReceiverFeatureForTesting::
    ~ScopedDirectReceiverFeatureForTesting() {
  g_feature_override.store(previous_);
}

ThreadLocalNode::Ref& ThreadLocalNode::Ref::operator=(Ref&& other) noexcept {
  // Without this test a self-move would release the reference it is meant to keep.
  if (this != &other) {
    Reset();
    node_ = std::exchange(other.node_, nullptr);
  }
  return *this;
}

void ThreadLocalNode::Ref::Reset() {
  // The pointer is cleared before the release, so a second Reset does nothing.
  if (ThreadLocalNode* node = std::exchange(node_, nullptr)) node->Release();
}

ThreadLocalNode::Ref ThreadLocalNode::GetOrCreate() {
  // A new node starts at a count of 0 and registers itself in `t_current`; the AddRef below makes
  // the returned Ref its first owner.
  ThreadLocalNode* node = t_current ? t_current : new ThreadLocalNode();
  node->AddRef();
  return Ref(node);
}

void ThreadLocalNode::Release() {
  // The count is a plain integer and the destructor clears this thread's `t_current`, so
  // references must be dropped on the thread that made the node.
  if (--ref_count_ == 0) delete this;
}

ThreadLocalNode::ThreadLocalNode() {
  CHECK(!t_current);
  CHECK(GetNode());
  CHECK(base::HasCurrentSingleThreadTaskRunner());
  t_current = this;

  const NexoAPI& api = GetNexoApi();
  const NodeOptions& process_options = GetNodeOptions();
  const bool process_is_broker = process_options.is_broker;
  using EndpointType = NexoTransport::EndpointType;
  const EndpointType process_type =
      process_is_broker ? EndpointType::kBroker : EndpointType::kNonBroker;
  PlatformChannel channel;
  const NexoDriverHandle process_transport =
      NewTransport(process_type, EndpointType::kNonBroker,
                   channel.TakeLocalEndpoint(), nullptr);
  // The per-thread node's traffic is handled on this thread.
  const NexoDriverHandle thread_transport =
      NewTransport(EndpointType::kNonBroker, process_type,
                   channel.TakeRemoteEndpoint(),
                   base::GetCurrentSingleThreadTaskRunner());

  NexoCreateNodeOptions options{};
  options.size = sizeof(options);
  options.memory_flags = 1;
  CHECK_EQ(api.CreateNode(&GetNexoDriver(), 0, &options, &node_),
           NEXO_RESULT_OK);

  // Both sides ask for one portal, and these two become the control pair: `global_portal_` on the
  // process's node, `portal_` on the new one.
  CHECK_EQ(api.ConnectNode(GetNode(), process_transport, 1,
                           process_is_broker ? 0 : kConnectReferRemote,
                           nullptr, &global_portal_),
           NEXO_RESULT_OK);
  // Mirrors the flags above: a broker process is linked to directly, otherwise the process's node
  // refers the new node to its broker.
  uint32_t thread_flags =
      process_is_broker ? kConnectToBroker : kConnectViaReferrer;
  if (!process_options.use_local_shared_memory_allocation) {
    thread_flags |= kConnectDelegateAllocation;
  }
  CHECK_EQ(api.ConnectNode(node_, thread_transport, 1, thread_flags, nullptr,
                           &portal_),
           NEXO_RESULT_OK);

  WatchForIncomingTransfers();
}

ThreadLocalNode::~ThreadLocalNode() {
  t_current = nullptr;
  // Must come before the portals close, so that a trap event caused by closing `portal_` finds no
  // node and only frees its context.
  weak_factory_.InvalidateAll();
  const NexoAPI& api = GetNexoApi();
  for (auto& [id, portal] : pending_pipes_) api.Close(portal, 0, nullptr);
  pending_pipes_.clear();
  api.Close(global_portal_, 0, nullptr);
  api.Close(portal_, 0, nullptr);
  api.Close(node_, 0, nullptr);
}

// `ours` is returned to the caller at once, before the merge; `pending` waits in the map until the
// control parcel arrives.
LumoHandle ThreadLocalNode::AdoptPipe(LumoHandle pipe) {
  const NexoAPI& api = GetNexoApi();
  NexoHandle ours = 0, pending = 0;
  CHECK_EQ(api.OpenPortals(node_, 0, nullptr, &ours, &pending),
           NEXO_RESULT_OK);
  const uint64_t id = next_pipe_id_++;
  // Recorded before the Put, because TakeOneControlParcel stops the process on an id it does not
  // find.
  auto [it, inserted] = pending_pipes_.try_emplace(id, pending);
  if (!inserted) {
    api.Close(it->second, 0, nullptr);
    it->second = pending;
  }

  uint8_t data[8];
  // Lowest byte first, as TakeOneControlParcel reads it: id 258 becomes 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(id >> (8 * i));
  const NexoHandle handles[1] = {pipe};
  const NexoResult result =
      api.Put(global_portal_, data, sizeof(data), handles, 1, 0, nullptr);
  if (result == NEXO_RESULT_OK) {
    base::RecordHistogramExactLinear(kAdoptPipeResult, 0, kResultBuckets);
    return ours;
  }
  base::RecordHistogramExactLinear(
      kAdoptPipeResult, result == NEXO_RESULT_NOT_FOUND && id == 1 ? 1 : 2,
      kResultBuckets);
  // No merge can follow a failed send, so the merge histogram gets its sample here.
  base::RecordHistogramExactLinear(kMergePortalsResult, 1, kResultBuckets);
  // No control parcel will come for this id: the new pair is closed
  // instead of lingering until the node goes.
  pending_pipes_.erase(id);
  api.Close(pending, 0, nullptr);
  api.Close(ours, 0, nullptr);
  return pipe;
}

void ThreadLocalNode::WatchForIncomingTransfers() {
  const NexoAPI& api = GetNexoApi();
  // A trap cannot be armed while a parcel is already waiting, so each refusal takes one parcel and
  // tries again until the queue is empty.
  for (;;) {
    const NexoTrapConditions conditions{sizeof(conditions),
                                        NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS, 0,
                                        0, 0};
    // Owned by the trap once armed and freed in OnTrapEvent; on a refusal it is freed below.
    auto* context = new TrapContext{weak_factory_.GetWeakHandle()};
    const NexoResult result =
        api.Trap(portal_, &conditions, &ThreadLocalNode::OnTrapEvent,
                 reinterpret_cast<uintptr_t>(context), 0, nullptr, nullptr,
                 nullptr);
    if (result == NEXO_RESULT_OK) return;
    delete context;
    CHECK_EQ(result, NEXO_RESULT_FAILED_PRECONDITION);
    if (!TakeOneControlParcel()) return;
  }
}

// static
void ThreadLocalNode::OnTrapEvent(const NexoTrapEvent* event) {
  auto* context = reinterpret_cast<TrapContext*>(event->context);
  if (ThreadLocalNode* node = context->node.get()) {
    // A trap fires once, so it is armed again after each parcel. A failed read ends the watching.
    if (node->TakeOneControlParcel()) node->WatchForIncomingTransfers();
  }
  delete context;
}

bool ThreadLocalNode::TakeOneControlParcel() {
  const NexoAPI& api = GetNexoApi();
  uint8_t data[8] = {};
  size_t num_bytes = sizeof(data);
  NexoHandle handle = 0;
  size_t num_handles = 1;
  const NexoResult result = api.Get(portal_, 0, nullptr, data, &num_bytes,
                                    &handle, &num_handles, nullptr);
  if (result != NEXO_RESULT_OK) {
    base::RecordHistogramExactLinear(kMergePortalsResult, 2, kResultBuckets);
    return false;
  }
  // Control parcels come from this process's own node: anything else is a
  // fault here, not a peer's.
  CHECK_EQ(num_bytes, sizeof(data));
  CHECK_EQ(num_handles, 1u);
  CHECK_NE(handle, 0u);
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(data[i]) << (8 * i);
  auto it = pending_pipes_.find(id);
  CHECK(it != pending_pipes_.end());
  const NexoHandle pending = it->second;
  // Erased before the merge, which uses up both portals, so the destructor cannot close `pending`
  // again.
  pending_pipes_.erase(it);
  CHECK_EQ(api.MergePortals(handle, pending, 0, nullptr), NEXO_RESULT_OK);
  base::RecordHistogramExactLinear(kMergePortalsResult, 0, kResultBuckets);
  return true;
}

}  // namespace lumo::core
