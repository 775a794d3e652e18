/*
 * Defines the C interface on both sides of the portal layer. The layer below supplies a
 * NexoDriver, which CreateNode takes in, and the layer above calls through a NexoAPI that
 * GetNexoAPI fills. Records begin with a size word that the caller sets before passing them in,
 * and a record that is too short is refused. Objects cross the boundary as 64-bit handles and
 * outcomes as NexoResult values. Field order, widths and the explicit padding are binary layout,
 * so a change here must be matched in the initialisers, the size assertions and the code on either
 * side.
 */
#ifndef NEXO_API_H_
#define NEXO_API_H_

// The one function table through which the layers above reach the portal
// layer, and the records that pass through it. Everything here is plain data
// with fixed sizes: the system interface above copies and compares these
// records by their size words.

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Names an object of this layer and owns one reference to it. Zero names nothing. Several handles
// to one object have the same value, and each still has to be closed.
typedef uint64_t NexoHandle;
// Belongs to the driver and has meaning to it alone. Both handle types are the same integer type,
// so the compiler will not notice one passed in place of the other.
typedef uint64_t NexoDriverHandle;
typedef uint32_t NexoResult;

// Canonical status numbering, shared with the system interface above.
enum : NexoResult {
  NEXO_RESULT_OK = 0,
  NEXO_RESULT_CANCELLED = 1,
  NEXO_RESULT_UNKNOWN = 2,
  // The common refusal: a missing pointer, a record that is too short, or a handle of the wrong
  // kind.
  NEXO_RESULT_INVALID_ARGUMENT = 3,
  NEXO_RESULT_DEADLINE_EXCEEDED = 4,
  // What a get or a put on a portal answers once the peer is closed and the last waiting parcel
  // has been read.
  NEXO_RESULT_NOT_FOUND = 5,
  // Answers a get on a source whose two-phase get is still open.
  NEXO_RESULT_ALREADY_EXISTS = 6,
  NEXO_RESULT_PERMISSION_DENIED = 7,
  // A get had too little room. The needed sizes are written back, so the caller can enlarge its
  // buffers and repeat the call.
  NEXO_RESULT_RESOURCE_EXHAUSTED = 8,
  // Among other uses, tells the caller of Trap that a condition already holds and that no trap was
  // installed.
  NEXO_RESULT_FAILED_PRECONDITION = 9,
  NEXO_RESULT_ABORTED = 10,
  NEXO_RESULT_OUT_OF_RANGE = 11,
  NEXO_RESULT_UNIMPLEMENTED = 12,
  NEXO_RESULT_INTERNAL = 13,
  // The portal has nothing to read now, but its peer is still open and more may come.
  NEXO_RESULT_UNAVAILABLE = 14,
  NEXO_RESULT_DATA_LOSS = 15,
};

enum : uint32_t {
  NEXO_BOX_TYPE_DRIVER_OBJECT = 0,
  NEXO_BOX_TYPE_APPLICATION_OBJECT = 1,
  // Refused by the Box entry with UNIMPLEMENTED.
  NEXO_BOX_TYPE_SUBPARCEL = 2,
};

// Portal status flags.
enum : uint32_t {
  // Can be set while parcels are still waiting, so it does not mean that reading is over.
  NEXO_PORTAL_STATUS_PEER_CLOSED = 1,
  // Joins the flag above when the peer is closed and the queue is empty, giving 1 | 2 = 3.
  NEXO_PORTAL_STATUS_DEAD = 2,
};

// Trap condition flags, and the event flags that reuse them.
enum : uint32_t {
  NEXO_TRAP_REMOVED = 1,
  NEXO_TRAP_PEER_CLOSED = 2,
  NEXO_TRAP_DEAD = 4,
  // The comparison is strict: with a minimum of 0, an empty portal does not satisfy it and the
  // first parcel does.
  NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS = 8,
  NEXO_TRAP_ABOVE_MIN_LOCAL_BYTES = 16,
  NEXO_TRAP_NEW_LOCAL_PARCEL = 128,
  // Added to the flags of an event whose handler runs nested in a call of the table. A parcel trap
  // fired by a put reports 8 | 512 = 520.
  NEXO_TRAP_WITHIN_API_CALL = 512,
};

// Optional as a whole, since CreateNode accepts a null pointer. Each feature array is paired with
// the count that follows it.
struct NexoCreateNodeOptions {
  uint64_t size;
  uint64_t memory_flags;
  const uint32_t* enabled_features;
  uint64_t num_enabled_features;
  const uint32_t* disabled_features;
  uint64_t num_disabled_features;
};

typedef NexoResult (*NexoApplicationObjectSerializer)(
    uintptr_t object, uint32_t flags, const void* options, void* data,
    size_t* num_bytes, NexoHandle* handles, size_t* num_handles);
typedef void (*NexoApplicationObjectDestructor)(uintptr_t object,
                                                uint32_t flags,
                                                const void* options);

// The type decides how the object is read and whether the two function pointers matter.
struct NexoBoxContents {
  uint64_t size;
  uint32_t type;
  // Written out so that the object starts at byte 16 (8 + 4 + 4) without hidden padding.
  // Positional initialisers have to supply a value for it.
  uint32_t padding;
  // A driver handle for type 0, which must not be 0, or an opaque application value for type 1.
  uint64_t object;
  // This and the destructor are used for application objects; a driver object may leave both null.
  NexoApplicationObjectSerializer serializer;
  NexoApplicationObjectDestructor destructor;
};

// Written by QueryPortalStatus and, if asked for, by Trap. A size larger than 32 is accepted, and
// Trap sets it back to 32.
struct NexoPortalStatus {
  uint64_t size;
  uint32_t flags;
  uint32_t padding;
  // Counts parcels that have arrived and not been read. After "one" and "two" arrive this is 2 and
  // the byte count is 6.
  uint64_t num_local_parcels;
  uint64_t num_local_bytes;
};

// The flags select the conditions; the two minimums belong to the ABOVE_MIN flags.
struct NexoTrapConditions {
  uint64_t size;
  uint32_t flags;
  uint32_t padding;
  uint64_t min_local_parcels;
  uint64_t min_local_bytes;
};

struct NexoTrapEvent {
  uint64_t size;
  // The value given to Trap, returned unchanged. Callers can pass a pointer through it, but must
  // then keep the target alive until the trap has fired.
  uint64_t context;
  uint32_t condition_flags;
  uint32_t padding;
  const NexoPortalStatus* status;
};

// The event does not name the portal, so a handler that needs it has to find it through the
// context.
typedef void (*NexoTrapEventHandler)(const NexoTrapEvent* event);

// What the driver hands a transport's listener.
typedef NexoResult (*NexoTransportActivityHandler)(
    NexoHandle listener, const void* data, size_t num_bytes,
    const NexoDriverHandle* handles, size_t num_handles, uint32_t flags,
    const void* options);

// What the driver tells of a shared-memory region: `size` is the record's
// own size (at least 16), `region_num_bytes` the region's.
struct NexoSharedMemoryInfo {
  uint64_t size;
  uint64_t region_num_bytes;
};

// The table of operating-system services that the layer below supplies.
struct NexoDriver {
  // Must be at least 112. CreateNode also refuses a table in which any of the entries below is
  // null.
  uint64_t size;
  NexoResult (*Close)(NexoDriverHandle handle, uint32_t flags,
                      const void* options);
  NexoResult (*Serialize)(NexoDriverHandle handle, NexoDriverHandle transport,
                          uint32_t flags, const void* options, void* data,
                          size_t* num_bytes, NexoDriverHandle* handles,
                          size_t* num_handles);
  NexoResult (*Deserialize)(const void* data, size_t num_bytes,
                            const NexoDriverHandle* handles,
                            size_t num_handles, NexoDriverHandle transport,
                            uint32_t flags, const void* options,
                            NexoDriverHandle* handle);
  NexoResult (*CreateTransports)(NexoDriverHandle transport0,
                                 NexoDriverHandle transport1, uint32_t flags,
                                 const void* options,
                                 NexoDriverHandle* new_transport0,
                                 NexoDriverHandle* new_transport1);
  // The listener is a handle of this layer, not of the driver; its type matches the first
  // parameter of the handler.
  NexoResult (*ActivateTransport)(NexoDriverHandle transport,
                                  NexoHandle listener,
                                  NexoTransportActivityHandler handler,
                                  uint32_t flags, const void* options);
  NexoResult (*DeactivateTransport)(NexoDriverHandle transport,
                                    uint32_t flags, const void* options);
  NexoResult (*Transmit)(NexoDriverHandle transport, const void* data,
                         size_t num_bytes, const NexoDriverHandle* handles,
                         size_t num_handles, uint32_t flags,
                         const void* options);
  NexoResult (*ReportBadTransportActivity)(NexoDriverHandle transport,
                                           uintptr_t context, uint32_t flags,
                                           const void* options);
  NexoResult (*AllocateSharedMemory)(size_t num_bytes, uint32_t flags,
                                     const void* options,
                                     NexoDriverHandle* handle);
  NexoResult (*GetSharedMemoryInfo)(NexoDriverHandle handle, uint32_t flags,
                                    const void* options, void* info);
  NexoResult (*DuplicateSharedMemory)(NexoDriverHandle handle, uint32_t flags,
                                      const void* options,
                                      NexoDriverHandle* new_handle);
  // Yields two results: the address of the mapped memory and a separate driver handle for the
  // mapping.
  NexoResult (*MapSharedMemory)(NexoDriverHandle handle, uint32_t flags,
                                const void* options, volatile void** address,
                                NexoDriverHandle* mapping);
  NexoResult (*GenerateRandomBytes)(size_t num_bytes, uint32_t flags,
                                    const void* options, void* buffer);
};

// The order of the fields is the order of the initialisers in the table's definition. A field
// moved or inserted here must be moved or inserted there, and the asserted size changed with it.
struct NexoAPI {
  uint64_t size;
  // Spends the handle even when the result is an error, as with a transport, so a failed close
  // must not be repeated.
  NexoResult (*Close)(NexoHandle handle, uint32_t flags, const void* options);
  NexoResult (*CreateNode)(const NexoDriver* driver, uint32_t flags,
                           const NexoCreateNodeOptions* options,
                           NexoHandle* node);
  NexoResult (*ConnectNode)(NexoHandle node, NexoDriverHandle transport,
                            size_t num_initial_portals, uint32_t flags,
                            const void* options, NexoHandle* initial_portals);
  NexoResult (*OpenPortals)(NexoHandle node, uint32_t flags,
                            const void* options, NexoHandle* portal0,
                            NexoHandle* portal1);
  // Spends both handles on success and neither on failure.
  NexoResult (*MergePortals)(NexoHandle portal0, NexoHandle portal1,
                             uint32_t flags, const void* options);
  NexoResult (*QueryPortalStatus)(NexoHandle portal, uint32_t flags,
                                  const void* options,
                                  NexoPortalStatus* status);
  NexoResult (*Put)(NexoHandle portal, const void* data, size_t num_bytes,
                    const NexoHandle* handles, size_t num_handles,
                    uint32_t flags, const void* options);
  NexoResult (*BeginPut)(NexoHandle portal, uint32_t flags,
                         const void* options, void** data, size_t* num_bytes,
                         uintptr_t* transaction);
  // Ends the put that BeginPut opened on the same portal. If it refuses the handles, the
  // transaction stays pending and can be ended again with a corrected list.
  NexoResult (*EndPut)(NexoHandle portal, uintptr_t transaction,
                       size_t num_bytes_produced, const NexoHandle* handles,
                       size_t num_handles, uint32_t flags,
                       const void* options);
  // The counts go in as capacities and come out as sizes, so they must be set again before each
  // call. With flag 1 a get takes what fits instead of failing.
  NexoResult (*Get)(NexoHandle source, uint32_t flags, const void* options,
                    void* data, size_t* num_bytes, NexoHandle* handles,
                    size_t* num_handles, NexoHandle* parcel);
  // Lends a view of the bytes instead of copying them. The source refuses other gets until EndGet
  // is called with this transaction.
  NexoResult (*BeginGet)(NexoHandle source, uint32_t flags,
                         const void* options, const void** data,
                         size_t* num_bytes, NexoHandle* handles,
                         size_t* num_handles, uintptr_t* transaction);
  NexoResult (*EndGet)(NexoHandle source, uintptr_t transaction,
                       uint32_t flags, const void* options,
                       NexoHandle* parcel);
  // On a refusal because a condition already holds, the last two outputs tell which one and the
  // current state. Both may be null.
  NexoResult (*Trap)(NexoHandle portal, const NexoTrapConditions* conditions,
                     NexoTrapEventHandler handler, uintptr_t context,
                     uint32_t flags, const void* options,
                     uint32_t* satisfied_flags, NexoPortalStatus* status);
  NexoResult (*Reject)(NexoHandle parcel, uintptr_t context, uint32_t flags,
                       const void* options);
  NexoResult (*Box)(NexoHandle node, const NexoBoxContents* contents,
                    uint32_t flags, const void* options, NexoHandle* box);
  // Flag 1 reads the contents and keeps the box; without it the box handle is spent and the
  // contents pass to the caller.
  NexoResult (*Unbox)(NexoHandle box, uint32_t flags, const void* options,
                      NexoBoxContents* contents);
};

// Copies the table over `api` when its size word leaves room for all of it.
[[nodiscard]] NexoResult GetNexoAPI(NexoAPI* api);

}  // extern "C"

namespace nexo {

// True while the calling thread is inside an entry of the table; traps read
// it so that their handlers know they run nested in another call.
bool IsInsideApiCall();

}  // namespace nexo

#endif  // NEXO_API_H_
