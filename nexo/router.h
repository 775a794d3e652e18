#ifndef NEXO_ROUTER_H_
#define NEXO_ROUTER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "nexo/api.h"
#include "nexo/api_object.h"
#include "nexo/parcel.h"
#include "nexo/parcel_queue.h"
#include "nexo/router_link.h"
#include "nexo/trap_set.h"

namespace nexo {

// The object behind a portal handle: one end of a route, holding the
// parcels that arrived for it, its outward link and its traps.
class Router : public APIObject {
 public:
  static Ref<Router> Create();

  // Joins two new routers with a central local link that starts stable.
  static std::pair<Ref<Router>, Ref<Router>> OpenPortalPair();

  NexoResult Close() override;
  bool CanSendFrom(Router& sender) override;

  void SetOutwardLink(Ref<RouterLink> link);

  void AcceptInboundParcel(std::unique_ptr<Parcel> parcel);
  void AcceptOutboundParcel(std::unique_ptr<Parcel> parcel);
  void AcceptRouteClosureFrom(LinkType link_type, uint64_t sequence_length);
  void AcceptRouteDisconnectedFrom(LinkType link_type);
  void Flush(uint32_t flags);

  void QueryStatus(NexoPortalStatus& status);
  NexoResult Merge(Ref<Router> other);
  NexoResult Put(const void* data, size_t num_bytes, const NexoHandle* handles,
                 size_t num_handles);
  NexoResult BeginPut(uint32_t flags, void** data, size_t* num_bytes,
                      uintptr_t* transaction);
  NexoResult EndPut(uintptr_t transaction, size_t num_bytes_produced,
                    const NexoHandle* handles, size_t num_handles,
                    uint32_t flags);
  NexoResult Get(uint32_t flags, void* data, size_t* num_bytes,
                 NexoHandle* handles, size_t* num_handles, NexoHandle* parcel);
  NexoResult BeginGet(uint32_t flags, const void** data, size_t* num_bytes,
                      NexoHandle* handles, size_t* num_handles,
                      uintptr_t* transaction);
  NexoResult EndGet(uintptr_t transaction, uint32_t flags, NexoHandle* parcel);
  NexoResult Trap(const NexoTrapConditions& conditions,
                  NexoTrapEventHandler handler, uintptr_t context,
                  uint32_t* satisfied_flags, NexoPortalStatus* status);

 private:
  Router();
  ~Router() override;

  // Each of these runs with `mutex_` held.
  uint32_t StatusFlags() const;
  void FillStatus(NexoPortalStatus& status) const;
  void UpdateTraps(bool new_parcel, TrapEventDispatcher& events);
  void UpdateDeadFlag();
  // Pops everything queued inbound, for the caller to pass on or destroy
  // after unlocking.
  std::vector<std::unique_ptr<Parcel>> TakeInboundParcels();
  // Arrivals here are always in order, so each goes at the end of the run.
  void QueueInbound(std::unique_ptr<Parcel> parcel);
  // Pops the head parcel and refills the queue from the overflow.
  bool PopInbound(std::unique_ptr<Parcel>& parcel);
  bool InboundHasRoom() const;
  NexoResult CheckAttachable(const NexoHandle* handles, size_t num_handles);
  Ref<RouterLink> TakeOutwardLinkForPut();
  std::unique_ptr<Parcel> BuildParcel(const void* data, size_t num_bytes,
                                      const NexoHandle* handles,
                                      size_t num_handles);

  std::mutex mutex_;
  bool closed_ = false;
  bool peer_closed_ = false;
  bool dead_ = false;
  uint64_t next_outbound_sequence_number_ = 0;
  Ref<RouterLink> outward_link_;
  // Set once this router has been merged into another route: what reaches
  // it from either side is passed through.
  Ref<RouterLink> bridge_link_;
  ParcelQueue inbound_parcels_;
  // Parcels that arrived while the queue held its most unread parcels; they
  // join it, in order, as it drains, so nothing a put reported is lost.
  std::deque<std::unique_ptr<Parcel>> overflow_parcels_;
  bool in_two_phase_get_ = false;
  std::map<uintptr_t, std::unique_ptr<Parcel>> pending_puts_;
  TrapSet traps_;
};

}  // namespace nexo

#endif  // NEXO_ROUTER_H_
