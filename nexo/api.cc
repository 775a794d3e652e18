/*
 * Implements the entries of the function table that GetNexoAPI copies out. An entry checks its
 * arguments, resolves handles to objects by their kind, marks the thread with an ApiCallMarker and
 * forwards to a Router, ParcelObject, Node or Box. Handles carry references: entries that create
 * objects release one into a handle, while Close, a successful merge and a non-peeking unbox take
 * one back. Elsewhere the object a call works on is borrowed through a raw pointer, so its handle
 * has to stay open until the call returns. The state shared between entries here is the per-thread
 * mark, which IsInsideApiCall reads.
 */
#include "nexo/api.h"

#include <cstring>

#include "nexo/box.h"
#include "nexo/driver_object.h"
#include "nexo/node.h"
#include "nexo/node_connector.h"
#include "nexo/parcel.h"
#include "nexo/router.h"

namespace nexo {

namespace {

// One flag per thread, so a call running on one thread does not make another appear to be inside
// the table.
thread_local bool g_inside_api_call = false;

// Marks the thread as inside an entry for the scope, keeping an outer mark.
class ApiCallMarker {
 public:
  // The initialiser list runs before the body, so the old value is saved before it is overwritten.
  // When a trap handler calls back into the table, the inner marker saves true and puts true back,
  // so the rest of the handler still counts as nested.
  ApiCallMarker() : saved_(g_inside_api_call) { g_inside_api_call = true; }
  ~ApiCallMarker() { g_inside_api_call = saved_; }

 private:
  const bool saved_;
};

// Handle 0 becomes a null pointer and yields null. Any other value is dereferenced to read its
// kind, so it must name a live object; the kind check tells a box from a portal but cannot detect
// a handle that was already closed.
APIObject* ObjectOfKind(NexoHandle handle, APIObject::Kind kind) {
  APIObject* object = APIObject::FromHandle(handle);
  return object && object->kind() == kind ? object : nullptr;
}

// The downcast relies on the kind matched in ObjectOfKind. A null pointer stays null through
// static_cast, so callers test one result for both "no handle" and "wrong kind".
Router* AsRouter(NexoHandle handle) {
  return static_cast<Router*>(ObjectOfKind(handle, APIObject::kPortal));
}
Node* AsNode(NexoHandle handle) {
  return static_cast<Node*>(ObjectOfKind(handle, APIObject::kNode));
}
ParcelObject* AsParcel(NexoHandle handle) {
  return static_cast<ParcelObject*>(ObjectOfKind(handle, APIObject::kParcel));
}
Box* AsBox(NexoHandle handle) {
  return static_cast<Box*>(ObjectOfKind(handle, APIObject::kBox));
}

// Reads all 13 pointers of the table, so the caller must first know that the table is large
// enough. Code that uses the driver later can then call an entry without testing it for null.
bool HasAllEntries(const NexoDriver& d) {
  return d.Close && d.Serialize && d.Deserialize && d.CreateTransports &&
         d.ActivateTransport && d.DeactivateTransport && d.Transmit &&
         d.ReportBadTransportActivity && d.AllocateSharedMemory &&
         d.GetSharedMemoryInfo && d.DuplicateSharedMemory &&
         d.MapSharedMemory && d.GenerateRandomBytes;
}

// Works for each kind of object through the virtual Close, so no kind is checked.
NexoResult Close(NexoHandle handle, uint32_t, const void*) {
  if (!handle) return NEXO_RESULT_INVALID_ARGUMENT;
  ApiCallMarker marker;
  // The handle is spent whatever Close answers: the reference now belongs to this local and is
  // dropped on return. The local is declared after the marker and so destroyed before it, which
  // means a destructor triggered here still runs inside the marked call.
  Ref<APIObject> object = APIObject::TakeFromHandle(handle);
  return object->Close();
}

NexoResult CreateNode(const NexoDriver* driver, uint32_t flags,
                      const NexoCreateNodeOptions* options, NexoHandle* node) {
  // The order matters: the size is compared before HasAllEntries reads the pointers. A table of
  // 104 bytes stops at the size test, so its last entry, which starts at byte 104, is not read.
  // Options may be null, but when given must be a full record.
  if (!driver || !node || driver->size < sizeof(NexoDriver) ||
      (options && options->size < sizeof(NexoCreateNodeOptions)) ||
      !HasAllEntries(*driver)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  ApiCallMarker marker;
  // Bit 0 alone selects the broker type; flags 1 and 3 both give a broker, 0 and 2 a normal node.
  const Node::Type type = flags & 1 ? Node::Type::kBroker : Node::Type::kNormal;
  *node = ReleaseAsHandle(MakeRefCounted<Node>(type, *driver, options));
  return NEXO_RESULT_OK;
}

NexoResult ConnectNode(NexoHandle node, NexoDriverHandle transport,
                       size_t num_initial_portals, uint32_t flags,
                       const void*, NexoHandle* initial_portals) {
  if (!node || !transport || !AsNode(node) || !num_initial_portals ||
      !initial_portals) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  // The limit is inclusive: 12 portals pass and 13 give OUT_OF_RANGE. Zero was already refused
  // above as an invalid argument, and so was a handle that is not a node, whatever the count.
  if (num_initial_portals > 12) return NEXO_RESULT_OUT_OF_RANGE;
  ApiCallMarker marker;
  return AsNode(node)->ConnectNode(transport, flags, num_initial_portals,
                                   initial_portals);
}

NexoResult OpenPortals(NexoHandle node, uint32_t, const void*,
                       NexoHandle* portal0, NexoHandle* portal1) {
  // The node is checked but takes no part in making the pair. Each of the two handles stored below
  // owns the reference to its own router.
  if (!node || !AsNode(node) || !portal0 || !portal1) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  ApiCallMarker marker;
  auto [a, b] = Router::OpenPortals();
  *portal0 = ReleaseAsHandle(std::move(a));
  *portal1 = ReleaseAsHandle(std::move(b));
  return NEXO_RESULT_OK;
}

NexoResult MergePortals(NexoHandle portal0, NexoHandle portal1, uint32_t,
                        const void*) {
  Router* router0 = AsRouter(portal0);
  Router* router1 = AsRouter(portal1);
  if (!router0 || !router1) return NEXO_RESULT_INVALID_ARGUMENT;
  ApiCallMarker marker;
  // The merge works on extra references while the handles keep theirs, so a refusal leaves both
  // portals usable by the caller.
  NexoResult result = router0->MergeRoute(WrapRefCounted(router1));
  if (result == NEXO_RESULT_OK) {
    // Both routes now run through the two routers; the handles are spent.
    APIObject::TakeFromHandle(portal0);
    // The returned Ref is a temporary that dies at the end of the statement, which gives up the
    // handle's reference. The caller must not close either handle after a successful merge.
    APIObject::TakeFromHandle(portal1);
  }
  return result;
}

NexoResult QueryPortalStatus(NexoHandle portal, uint32_t, const void*,
                             NexoPortalStatus* status) {
  Router* router = AsRouter(portal);
  // The size word is the caller's promise of how much room the record has, so it is tested before
  // the router fills the record in.
  if (!router || !status || status->size < sizeof(NexoPortalStatus)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  ApiCallMarker marker;
  router->QueryStatus(*status);
  return NEXO_RESULT_OK;
}

NexoResult Put(NexoHandle portal, const void* data, size_t num_bytes,
               const NexoHandle* handles, size_t num_handles, uint32_t,
               const void*) {
  Router* router = AsRouter(portal);
  if (!router) return NEXO_RESULT_INVALID_ARGUMENT;
  ApiCallMarker marker;
  // Data and handle arguments go to the router unexamined; the router decides on such cases as a
  // portal sent through itself.
  return router->Put(data, num_bytes, handles, num_handles);
}

NexoResult BeginPut(NexoHandle portal, uint32_t flags, const void*,
                    void** data, size_t* num_bytes, uintptr_t* transaction) {
  if (!portal || !transaction) return NEXO_RESULT_INVALID_ARGUMENT;
  Router* router = AsRouter(portal);
  if (!router) return NEXO_RESULT_INVALID_ARGUMENT;
  ApiCallMarker marker;
  return router->BeginPut(flags, data, num_bytes, transaction);
}

NexoResult EndPut(NexoHandle portal, uintptr_t transaction,
                  size_t num_bytes_produced, const NexoHandle* handles,
                  size_t num_handles, uint32_t flags, const void*) {
  Router* router = AsRouter(portal);
  // A null handle array is accepted when the count is 0, so a put of bytes alone needs no array.
  if (!router || !transaction || (num_handles && !handles)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  ApiCallMarker marker;
  return router->EndPut(transaction, num_bytes_produced, handles, num_handles,
                        flags);
}

NexoResult Get(NexoHandle source, uint32_t flags, const void*, void* data,
               size_t* num_bytes, NexoHandle* handles, size_t* num_handles,
               NexoHandle* parcel) {
  if (!source) return NEXO_RESULT_INVALID_ARGUMENT;
  ApiCallMarker marker;
  // A source may be a portal or a parcel object, and the two have different kinds, so at most one
  // of the lookups succeeds. A node, box or transport falls through to INVALID_ARGUMENT.
  if (Router* router = AsRouter(source)) {
    return router->Get(flags, data, num_bytes, handles, num_handles, parcel);
  }
  if (ParcelObject* object = AsParcel(source)) {
    return object->Get(flags, data, num_bytes, handles, num_handles, parcel);
  }
  return NEXO_RESULT_INVALID_ARGUMENT;
}

NexoResult BeginGet(NexoHandle source, uint32_t flags, const void*,
                    const void** data, size_t* num_bytes, NexoHandle* handles,
                    size_t* num_handles, uintptr_t* transaction) {
  if (!transaction || !source) return NEXO_RESULT_INVALID_ARGUMENT;
  ApiCallMarker marker;
  if (ParcelObject* object = AsParcel(source)) {
    return object->BeginGet(flags, data, num_bytes, handles, num_handles,
                            transaction);
  }
  if (Router* router = AsRouter(source)) {
    return router->BeginGet(flags, data, num_bytes, handles, num_handles,
                            transaction);
  }
  return NEXO_RESULT_INVALID_ARGUMENT;
}

NexoResult EndGet(NexoHandle source, uintptr_t transaction, uint32_t flags,
                  const void*, NexoHandle* parcel) {
  if (!source) return NEXO_RESULT_INVALID_ARGUMENT;
  ApiCallMarker marker;
  // The transaction goes back to the object that the source handle names, so a get must be ended
  // on the same portal or parcel object on which it was begun.
  if (ParcelObject* object = AsParcel(source)) {
    return object->EndGet(transaction, flags, parcel);
  }
  if (Router* router = AsRouter(source)) {
    return router->EndGet(transaction, flags, parcel);
  }
  return NEXO_RESULT_INVALID_ARGUMENT;
}

NexoResult Trap(NexoHandle portal, const NexoTrapConditions* conditions,
                NexoTrapEventHandler handler, uintptr_t context, uint32_t,
                const void*, uint32_t* satisfied_flags,
                NexoPortalStatus* status) {
  Router* router = AsRouter(portal);
  // Both outputs are optional. The size of the status record is read only when there is one, while
  // the conditions and the handler are required.
  if (!router || !conditions || !handler ||
      conditions->size < sizeof(NexoTrapConditions) ||
      (status && status->size < sizeof(NexoPortalStatus))) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  ApiCallMarker marker;
  return router->Trap(*conditions, handler, context, satisfied_flags, status);
}

NexoResult Reject(NexoHandle parcel, uintptr_t context, uint32_t,
                  const void*) {
  ParcelObject* object = AsParcel(parcel);
  if (!object) return NEXO_RESULT_INVALID_ARGUMENT;
  ApiCallMarker marker;
  return object->Reject(context);
}

NexoResult BoxEntry(NexoHandle node, const NexoBoxContents* contents,
                    uint32_t, const void*, NexoHandle* box) {
  Node* owner = AsNode(node);
  // A zero object is refused for driver objects alone; for an application object the value is
  // opaque and 0 passes. The size test comes before the type is read.
  if (!owner || !contents || !box ||
      contents->size < sizeof(NexoBoxContents) ||
      (contents->type == NEXO_BOX_TYPE_DRIVER_OBJECT && !contents->object)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  ApiCallMarker marker;
  switch (contents->type) {
    case NEXO_BOX_TYPE_DRIVER_OBJECT:
      *box = ReleaseAsHandle(MakeRefCounted<Box>(
          OwnedDriverObject(&owner->driver(), contents->object)));
      return NEXO_RESULT_OK;
    case NEXO_BOX_TYPE_APPLICATION_OBJECT:
      *box = ReleaseAsHandle(MakeRefCounted<Box>(ApplicationObject(
          contents->object, contents->serializer, contents->destructor)));
      return NEXO_RESULT_OK;
    // A subparcel ends here, as does any unknown type. Nothing was taken from the caller and the
    // output handle is left unwritten.
    default:
      return NEXO_RESULT_UNIMPLEMENTED;
  }
}

NexoResult UnboxEntry(NexoHandle box, uint32_t flags, const void*,
                      NexoBoxContents* contents) {
  if (!contents || contents->size < sizeof(NexoBoxContents)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  Box* object = AsBox(box);
  if (!object) return NEXO_RESULT_INVALID_ARGUMENT;
  ApiCallMarker marker;
  // Peeking returns before the reference is taken, so the handle stays valid and can be peeked at
  // again or unboxed.
  if (flags & 1) return object->Peek(*contents);
  // From here the handle is spent, even if Unbox reports an error. The reference also keeps the
  // raw pointer usable through the call below and is dropped on return.
  Ref<APIObject> reference = APIObject::TakeFromHandle(box);
  return object->Unbox(*contents);
}

// The initialisers are positional and must follow the field order of NexoAPI. The last two
// functions carry longer names than their fields because Box is already a class in this namespace.
constexpr NexoAPI kApi = {
    sizeof(NexoAPI), &Close,    &CreateNode, &ConnectNode, &OpenPortals,
    &MergePortals,   &QueryPortalStatus,     &Put,         &BeginPut,
    &EndPut,         &Get,      &BeginGet,   &EndGet,      &Trap,
    &Reject,         &BoxEntry, &UnboxEntry,
};

// These sizes are part of the interface, so a changed record fails to build. With 8-byte pointers
// the table is one size word and 16 entries: 8 + 16 * 8 = 136. The driver table is 8 + 13 * 8 =
// 112.
static_assert(sizeof(NexoAPI) == 136);
static_assert(sizeof(NexoDriver) == 112);
static_assert(sizeof(NexoCreateNodeOptions) == 48);
static_assert(sizeof(NexoBoxContents) == 40);
static_assert(sizeof(NexoPortalStatus) == 32);
static_assert(sizeof(NexoTrapConditions) == 32);

}  // namespace

bool IsInsideApiCall() { return g_inside_api_call; }

// Refusal is the default: an object kind can travel in a parcel only if its class overrides this.
bool APIObject::CanSendFrom(Router&) { return false; }

}  // namespace nexo

extern "C" NexoResult GetNexoAPI(NexoAPI* api) {
  // The caller must set the size word before the call; a zeroed table is refused and left
  // untouched.
  if (!api || api->size < sizeof(NexoAPI)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  // The copy includes the size word, so a caller that offered 200 bytes reads back 136 and learns
  // how much of its table is filled.
  memcpy(api, &nexo::kApi, sizeof(NexoAPI));
  return NEXO_RESULT_OK;
}
