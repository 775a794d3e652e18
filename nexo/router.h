#ifndef NEXO_ROUTER_H_
#define NEXO_ROUTER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "nexo/api.h"
#include "nexo/api_object.h"
#include "nexo/fragment_ref.h"
#include "nexo/parcel.h"
#include "nexo/parcel_queue.h"
#include "nexo/route_edge.h"
#include "nexo/router_link.h"
#include "nexo/trap_set.h"

namespace nexo {

class NodeLink;
class RemoteRouterLink;

// The description of a router that moves to another node, as it travels
// in the parcel that carries its portal.
struct RouteRecord {
  static constexpr uint8_t kPeerClosed = 1;
  static constexpr uint8_t kProxyAlreadyBypassed = 2;

  uint64_t closed_peer_sequence_length = 0;
  uint64_t new_sublink = 0;
  // The shared state of the new link; all ones for none.
  uint64_t new_link_state_buffer = ~uint64_t{0};
  uint32_t new_link_state_offset = 0;
  uint32_t new_link_state_size = 0;
  uint64_t new_decaying_sublink = 0;
  uint64_t next_outgoing_sequence_number = 0;
  uint64_t next_incoming_sequence_number = 0;
  uint64_t decaying_incoming_sequence_length = 0;
  uint8_t flags = 0;
  uint8_t reserved[7] = {};
  NodeName proxy_peer_node;
  uint64_t proxy_peer_sublink = 0;
};
static_assert(sizeof(RouteRecord) == 96);

// The object behind a portal handle: one router of a route. A terminal
// router is a portal; a router merged with another route is one half of a
// bridge and passes what reaches it on to the other half. Every operation
// does its bookkeeping under `mutex_` and calls links, other routers and
// trap handlers only after releasing it.
//
// The class is defined across several files: router.cc (the portal object:
// making, unmaking, status, traps), router_parcels.cc (puts, gets and the
// parcels links hand in), router_closure.cc (the flush, the outward link,
// closure and disconnection), router_merge.cc (merging two routes and
// taking the bridge out again), router_transfer.cc (a portal moving to
// another node) and router_bypass.cc (a proxy stepping out of its route).
class Router : public APIObject {
 public:
  // At most this many parcels put on a portal wait unread at the other end
  // (or unsent here); a put past it is refused before it takes a sequence
  // number, so a closure always fits the peer's queue.
  static constexpr uint64_t kMaxUnreadParcels = 1'000'000;
  static uint64_t max_unread_parcels();
  // Lowers the bound for the life of the object, for tests.
  class ScopedMaxUnreadParcelsForTesting {
   public:
    explicit ScopedMaxUnreadParcelsForTesting(uint64_t limit);
    ~ScopedMaxUnreadParcelsForTesting();

   private:
    const uint64_t saved_;
  };

  static Ref<Router> Create();

  // Two terminal routers joined by a central local link that starts stable.
  static std::pair<Ref<Router>, Ref<Router>> OpenPortals();

  [[nodiscard]] NexoResult Close() override;
  bool CanSendFrom(Router& sender) override;

  void SetOutwardLink(Ref<RouterLink> link);
  // What a flush does beyond moving parcels along and finishing the links
  // that decayed.
  enum class FlushBehaviour : uint32_t {
    kDefault = 0,
    // Also attempts to take this router out of its route, even when no
    // decaying link was just dropped.
    kForceProxyBypassAttempt = 1,
  };
  void Flush(FlushBehaviour behaviour = FlushBehaviour::kDefault);

  [[nodiscard]] bool AcceptInboundParcel(std::unique_ptr<Parcel> parcel);
  [[nodiscard]] bool AcceptOutboundParcel(std::unique_ptr<Parcel> parcel);
  // False when the length contradicts what the queue already holds.
  [[nodiscard]] bool AcceptRouteClosureFrom(LinkType link_type,
                                            uint64_t sequence_length);
  // Always true: a disconnection is never refused. The answer is there for
  // the message handlers, which all answer whether a message was sound.
  bool AcceptRouteDisconnectedFrom(LinkType link_type);
  void NotifyLinkDisconnected(RouterLink& link);

  void QueryStatus(NexoPortalStatus& status);
  std::unique_ptr<Parcel> AllocateOutboundParcel(size_t num_bytes,
                                                 bool allow_partial);
  // A parcel holding a committed copy of `bytes`, in storage of the same
  // choice as AllocateOutboundParcel makes.
  std::unique_ptr<Parcel> CopyOutboundParcel(std::span<const uint8_t> bytes);
  // On failure the parcel comes back through `parcel`, for the caller to
  // detach its objects before destroying it.
  [[nodiscard]] NexoResult SendOutboundParcel(std::unique_ptr<Parcel>& parcel);

  // Joins the route of `other` to this one; 3 for the two ends of one
  // route, a proxy or a router merged before, 9 once a parcel has moved.
  // The traps of both are removed, as when a portal closes.
  [[nodiscard]] NexoResult MergeRoute(Ref<Router> other);
  // Takes a bridge out of its route once both halves' outer routers can
  // link directly: in this node over a local link, across one node link
  // with a new sublink, or, when both are on other nodes, by asking the
  // other half's outer router to link with this half's.
  void MaybeStartBridgeBypass();
  // The half of a bridge whose outer router is in this node gives that
  // router a central link to the other half's outer router on another
  // node, sharing `link_state` (allocated first when null).
  void StartBridgeBypassFromLocalPeer(FragmentRef link_state);
  // A proxy steps out of its route once its successor on another node can
  // reach its outward peer directly. Proxies exist only between nodes.
  [[nodiscard]] bool MaybeStartSelfBypass();
  // The proxy's outward peer `local_peer` lives in this node: it gets a
  // central link of its own to the proxy's successor over `inward`, shared
  // state `link_state` (allocated first when null).
  [[nodiscard]] bool StartSelfBypassToLocalPeer(Ref<Router> local_peer,
                                                Ref<RemoteRouterLink> inward,
                                                FragmentRef link_state);
  // The successor's side of that bypass: `new_sublink` on `node_link`
  // becomes this router's outward link; the proxy still forwards the
  // first `inbound_sequence_length` parcels sent this way.
  [[nodiscard]] bool AcceptBypassLink(NodeLink& node_link, uint64_t new_sublink,
                                      FragmentRef link_state,
                                      uint64_t inbound_sequence_length);
  // Asked over `requester`, this router's outward link to a proxy, to link
  // directly with the router behind the proxy: `target_sublink` on the
  // link to `target_node`.
  [[nodiscard]] bool BypassPeer(RemoteRouterLink& requester,
                                const NodeName& target_node,
                                uint64_t target_sublink);
  // BypassPeer toward a target on a third node, over `node_link` to it;
  // `link_state` is allocated first when null.
  [[nodiscard]] bool BypassPeerWithNewRemoteLink(
      Ref<RemoteRouterLink> requester, Ref<NodeLink> node_link,
      uint64_t target_sublink, FragmentRef link_state);
  // The successor of a proxy learns how many parcels the proxy still
  // passes on to it.
  [[nodiscard]] bool NotifyProxyWillStop(uint64_t inbound_sequence_length);
  // The proxy learns how many parcels pass through it each way before
  // both of its neighbours use their direct link.
  [[nodiscard]] bool StopProxying(uint64_t inbound_sequence_length,
                                  uint64_t outbound_sequence_length);
  // The proxy learns how many parcels its successor sent it before the
  // bypass, and so when its links are done.
  [[nodiscard]] bool StopProxyingToLocalPeer(uint64_t outbound_sequence_length);

  [[nodiscard]] NexoResult Put(const void* data, size_t num_bytes,
                               const NexoHandle* handles, size_t num_handles);
  [[nodiscard]] NexoResult BeginPut(uint32_t flags, void** data,
                                    size_t* num_bytes, uintptr_t* transaction);
  [[nodiscard]] NexoResult EndPut(uintptr_t transaction,
                                  size_t num_bytes_produced,
                                  const NexoHandle* handles, size_t num_handles,
                                  uint32_t flags);
  [[nodiscard]] NexoResult Get(uint32_t flags, void* data, size_t* num_bytes,
                               NexoHandle* handles, size_t* num_handles,
                               NexoHandle* parcel);
  [[nodiscard]] NexoResult BeginGet(uint32_t flags, const void** data,
                                    size_t* num_bytes, NexoHandle* handles,
                                    size_t* num_handles,
                                    uintptr_t* transaction);
  [[nodiscard]] NexoResult EndGet(uintptr_t transaction, uint32_t flags,
                                  NexoHandle* parcel);
  [[nodiscard]] NexoResult Trap(const NexoTrapConditions& conditions,
                                NexoTrapEventHandler handler, uintptr_t context,
                                uint32_t* satisfied_flags,
                                NexoPortalStatus* status);

  // Moving a portal to another node over `link`: fills the record that
  // describes the router the other node builds. When the outward peer is
  // in this node, it gets a central link straight to the new router and
  // this router only drains what was already under way; otherwise this
  // router stays behind as a proxy.
  void SerializeNewRouter(NodeLink& link, RouteRecord& record);
  // The proxy form: this router forwards between its outward link and the
  // new router. With `start_bypass` (this router holds the lock of a
  // remote outward link) the record asks the new router to link with the
  // outward peer directly.
  void SerializeNewRouterWithProxy(NodeLink& link, RouteRecord& record,
                                   bool start_bypass);
  // After the parcel carrying `record` was sent.
  void BeginProxyingToNewRouter(NodeLink& link, const RouteRecord& record);
  // Null for a record that contradicts itself or names a link state the
  // link's memory does not know.
  static Ref<Router> Deserialize(const RouteRecord& record, NodeLink& link,
                                 uint64_t arrival_sublink);

  // Whether no link is left on any edge: a bypassed bridge half ends so.
  bool HasNoLinksForTesting();

 private:
  Router();
  ~Router() override;

  // The bridge bypass when both outer routers are in this node: they get
  // a local link of their own.
  void BypassBridgeBetweenLocalPeers(Router& other,
                                     const Ref<RouterLink>& own_outward,
                                     const Ref<RouterLink>& other_outward,
                                     Ref<Router> own_peer,
                                     Ref<Router> other_peer);

  // Parcels popped under `mutex_`, each with the link it leaves on, handed
  // to their links in this order after unlocking.
  using ParcelsToSend =
      std::vector<std::pair<Ref<RouterLink>, std::unique_ptr<Parcel>>>;

  // These run with `mutex_` held.
  // The outbound parcels at the head of the queue that `outward_edge_` can
  // carry now, in sequence order.
  void CollectOutboundParcels(ParcelsToSend& out);
  std::unique_ptr<Parcel> TakeNextInboundParcel(TrapEventDispatcher& events);
  [[nodiscard]] bool PopInbound(std::unique_ptr<Parcel>& parcel);
  void RaiseDeadFlagsIfConsumed();

  // Runs without `mutex_`: each object's CanSendFrom may take the lock of
  // the router it is.
  [[nodiscard]] bool AcquireObjectsForTransit(
      const NexoHandle* handles, size_t num_handles,
      std::vector<Ref<APIObject>>& objects);

  // Guards every field below except `inbound_taken_`, which is atomic.
  // Under it a router may only: read and change its own fields; read a
  // link's properties (type, local peer, link state, node link, sublink);
  // use the lock-free link-state operations (MarkSideStable,
  // TryLockForBypass, TryLockForClosure, Unlock); make local link pairs;
  // register links with a node link and take sublink ids (a node link
  // never calls a router while it holds its own lock); and queue trap
  // events into a dispatcher. It must not be held while calling a link's
  // traffic operations (AcceptParcel, AcceptRouteClosure,
  // AcceptRouteDisconnected, Deactivate, FlushOtherSideIfWaiting and the
  // bypass messages), any router operation that takes a lock (Flush,
  // SetOutwardLink, the Accept* calls; this router's own too, since the
  // lock is not recursive), a link-state allocation, or a trap handler;
  // nor while destroying a parcel (it may close a portal it carries) or
  // dropping a reference that may be the last of a router or link. Several
  // routers' locks are taken together only through MultiRouterLock, in
  // ascending address order.
  std::mutex mutex_;
  bool peer_closed_ = false;
  bool is_disconnected_ = false;
  bool pending_get_ = false;
  // Once merged, a router never joins another merge, even after the bypass
  // left it without links.
  bool was_merged_ = false;
  uint32_t status_flags_ = 0;
  TrapSet traps_;
  RouteEdge outward_edge_;
  // Only a proxy has one; proxies arise when a portal moves to another
  // node, which this build does not do.
  std::unique_ptr<RouteEdge> inward_edge_;
  std::unique_ptr<RouteEdge> bridge_;
  ParcelQueue inbound_parcels_;
  ParcelQueue outbound_parcels_;
  // The inbound queue's base, readable by the peer's puts without this
  // router's lock: how many parcels this end has taken off its queue.
  std::atomic<uint64_t> inbound_taken_{0};
  std::map<uintptr_t, std::unique_ptr<Parcel>> pending_gets_;
  std::map<uintptr_t, std::unique_ptr<Parcel>> pending_puts_;
};

}  // namespace nexo

#endif  // NEXO_ROUTER_H_
