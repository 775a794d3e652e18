/*
 * Carries message pipes to another process over a socket that links the two nodes. The inviter
 * creates an invitation, attaches pipes to numbered slots and sends it; the other side accepts,
 * which fills the slots of a new invitation, and extracts the pipes. Portal 0 of the connection is
 * set apart for shared memory, so slot i travels on portal i + 1. On that first portal the
 * accepting side sends a boxed transport and keeps a BrokerClient on the other end of its channel,
 * while the sending side waits for the box and starts a BrokerHost on the IO thread.
 */
#include "lumo/core/invitation.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/process/process.h"
#include "lumo/core/broker_client.h"
#include "lumo/core/broker_host.h"
#include "lumo/core/core_state.h"
#include "lumo/core/nexo_driver/transport.h"
#include "lumo/core/platform_handle.h"
#include "nexo/node_connector.h"

namespace lumo::core {

namespace {

using EndpointType = NexoTransport::EndpointType;

// The send and accept flags reuse the same bits with different meanings, so each set may be tested
// only against the options of its own call: 4 stops a send but marks the inviter as trusted on an
// accept.
constexpr uint32_t kSendIsolated = 1;
constexpr uint32_t kSendRefused = 4;
constexpr uint32_t kSendShareBroker = 8;
constexpr uint32_t kAcceptIsolated = 1;
constexpr uint32_t kAcceptReleaseSocket = 2;
constexpr uint32_t kAcceptInviterTrusted = 4;
// The accepting side of kSendShareBroker: it selects kConnectViaReferrer where the sender uses
// kConnectReferRemote.
constexpr uint32_t kAcceptJoinBrokerViaInviter = 8;

// Every accepted invitation holds this many pipes, in slots 0 to 6; the
// connection's first portal is the shared-memory service's.
constexpr size_t kAcceptedPortals = Invitation::kMaxAttachments + 1;

// Records start with their own size in four bytes. They arrive as untyped pointers, so fields are
// copied out rather than read in place. `record` must not be null.
uint32_t RecordSize(const void* record) {
  uint32_t size;
  std::memcpy(&size, record, sizeof(size));
  return size;
}

// The flags follow the size, so a caller must first check that a non-null record has at least 8
// bytes. No record means no flags.
uint32_t RecordFlags(const void* record) {
  if (!record) return 0;
  uint32_t flags;
  std::memcpy(&flags, static_cast<const uint8_t*>(record) + 4, sizeof(flags));
  return flags;
}

// Whether `endpoint` is a usable transport endpoint record.
bool EndpointRecordIsValid(const void* endpoint) {
  // The size is checked before the whole record is copied, so a short one is never read past its
  // end. What the first handle holds is left to SocketOf.
  if (!endpoint ||
      RecordSize(endpoint) < sizeof(LumoInvitationTransportEndpoint)) {
    return false;
  }
  LumoInvitationTransportEndpoint record;
  std::memcpy(&record, endpoint, sizeof(record));
  return record.num_platform_handles && record.platform_handles;
}

// The socket of a valid endpoint record; invalid when its first handle is
// not a descriptor, or its value is none (cut to an int it would name some
// other open descriptor).
PlatformChannelEndpoint SocketOf(const void* endpoint) {
  LumoInvitationTransportEndpoint record;
  std::memcpy(&record, endpoint, sizeof(record));
  LumoPlatformHandle handle;
  std::memcpy(&handle, record.platform_handles, sizeof(handle));
  constexpr uint32_t kDescriptor = 1;
  int fd = -1;
  if (handle.type != kDescriptor ||
      !DescriptorOfRecordValue(handle.value, &fd) || fd < 0) {
    return PlatformChannelEndpoint();
  }
  // The descriptor is owned from here on and closes with the endpoint.
  return PlatformChannelEndpoint(PlatformHandle(base::ScopedFile(fd)));
}

// `source` and `destination` have no default, so whoever fills this in must set both.
struct TransportSettings {
  EndpointType source;
  EndpointType destination;
  int32_t remote_process = 0;
  LumoInvitationErrorHandler error_handler = nullptr;
  uintptr_t error_handler_context = 0;
  bool release_socket = false;
  bool peer_trusted = false;
  bool trusted_by_peer = false;
};

// A transport over the endpoint record's socket; null when the record
// holds no descriptor.
nexo::Ref<NexoTransport> MakeTransport(const void* endpoint,
                                       const TransportSettings& settings) {
  PlatformChannelEndpoint socket = SocketOf(endpoint);
  if (!socket.is_valid()) return nullptr;
  auto transport = nexo::AdoptRef(new NexoTransport(
      settings.source, settings.destination, std::move(socket)));
  transport->set_remote_process(settings.remote_process);
  transport->set_error_handler(settings.error_handler,
                               settings.error_handler_context);
  transport->set_release_socket_on_shutdown(settings.release_socket);
  transport->set_peer_trusted(settings.peer_trusted);
  transport->set_trusted_by_peer(settings.trusted_by_peer);
  return transport;
}

// Gives up the reference together with the handle, so the receiver of the handle becomes the
// owner.
NexoDriverHandle ReleaseAsHandle(nexo::Ref<NexoTransport> transport) {
  return transport.release()->handle();
}

// The checks shared by attaching and extracting.
Invitation* InvitationForPipeEntry(LumoHandle handle, const void* options,
                                   LumoHandle* message_pipe) {
  // 8 bytes hold the size and the flags, the least an options record can be. Null stands for every
  // kind of bad argument here, including a handle that is not an invitation.
  if (!message_pipe || (options && RecordSize(options) < 8)) return nullptr;
  return Invitation::FromBoxHandle(handle);
}

// Guards the slot below, which is written by CreateClient and read by
// GetSharedMemoryServiceClient.
std::mutex g_client_mutex;
std::unique_ptr<BrokerClient>& ClientSlot() {
  // Allocated once and never deleted, so it stays usable while the process shuts down.
  static auto* client = new std::unique_ptr<BrokerClient>();
  return *client;
}

void OnServiceTrapEvent(const NexoTrapEvent* event) {
  // A trap removed because its portal closed has nothing left to serve.
  if (event->condition_flags & NEXO_TRAP_REMOVED) return;
  // CreateService passes the portal itself as the trap's context.
  const NexoHandle portal = event->context;
  // The parcel test does not depend on the peer being alive: a client that sent its transport and
  // closed its end is still served. If the peer is dead and sent nothing, the portal is only
  // closed.
  if (event->condition_flags & NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS) {
    CreateServiceFromNextParcel(portal);
  }
  // One client per service.
  GetNexoApi().Close(portal, 0, nullptr);
}

}  // namespace

// Closes the pipes nobody took. Extract and SendInvitation set a slot to 0 when they pass its
// portal on, which keeps it from being closed here.
Invitation::~Invitation() {
  for (NexoHandle portal : slots_) {
    if (portal) GetNexoApi().Close(portal, 0, nullptr);
  }
}

// The slot is the name's first four bytes, lowest first: 2, 0, 0, 0 gives slot 2, and in an 8-byte
// name the last four are ignored. A null name, another length or a number past the last slot, such
// as 9, gives slot 0.
size_t Invitation::SlotForName(const void* name, uint32_t name_num_bytes) {
  if (!name || (name_num_bytes != 4 && name_num_bytes != 8)) return 0;
  const auto* bytes = static_cast<const uint8_t*>(name);
  const uint32_t word = bytes[0] | (uint32_t{bytes[1]} << 8) |
                        (uint32_t{bytes[2]} << 16) |
                        (uint32_t{bytes[3]} << 24);
  return word < kMaxAttachments ? word : 0;
}

// The result is borrowed: the box keeps its reference, so the pointer holds only while the handle
// stays open. The kind is checked before the cast, since a box can hold other driver objects.
Invitation* Invitation::FromBoxHandle(LumoHandle handle) {
  if (!handle) return nullptr;
  DriverObject* object = nullptr;
  if (!PeekBox(handle, &object) || !object ||
      object->kind() != kInvitation) {
    return nullptr;
  }
  return static_cast<Invitation*>(object);
}

LumoResult Invitation::Attach(size_t index, NexoHandle portal) {
  CHECK_LT(index, kMaxAttachments);
  // The portal is not taken in this case and stays with the caller.
  if (slots_[index]) return LUMO_RESULT_ALREADY_EXISTS;
  slots_[index] = portal;
  // The count is tested as well because Extract leaves the highest index as it was: after slot 3
  // is attached and extracted, attaching slot 0 must bring the index back from 3 to 0.
  if (num_attachments_ == 0 || index > max_attachment_index_) {
    max_attachment_index_ = index;
  }
  ++num_attachments_;
  return LUMO_RESULT_OK;
}

LumoResult Invitation::Extract(size_t index, NexoHandle* portal) {
  CHECK_LT(index, kMaxAttachments);
  if (!slots_[index]) return LUMO_RESULT_NOT_FOUND;
  *portal = std::exchange(slots_[index], 0);
  --num_attachments_;
  return LUMO_RESULT_OK;
}

LumoResult CreateInvitation(const void* options, LumoHandle* invitation) {
  if (!invitation || (options && RecordSize(options) < 8)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  *invitation = BoxDriverObject(nexo::MakeRefCounted<Invitation>());
  return LUMO_RESULT_OK;
}

// Opens a new portal pair on the process's node: one end waits in the invitation, the other goes
// to the caller, who can use it before the invitation is sent.
LumoResult AttachMessagePipeToInvitation(LumoHandle handle, const void* name,
                                         uint32_t name_num_bytes,
                                         const void* options,
                                         LumoHandle* message_pipe) {
  Invitation* invitation =
      InvitationForPipeEntry(handle, options, message_pipe);
  if (!invitation) return LUMO_RESULT_INVALID_ARGUMENT;
  const size_t index = Invitation::SlotForName(name, name_num_bytes);
  // Tested before the pair is opened, so a taken slot leaves no portals to clean up and the Attach
  // below cannot fail.
  if (invitation->slot(index)) return LUMO_RESULT_ALREADY_EXISTS;
  NexoHandle kept = 0, given = 0;
  const NexoResult opened =
      GetNexoApi().OpenPortals(GetNode(), 0, nullptr, &kept, &given);
  if (opened != NEXO_RESULT_OK) return opened;
  CHECK_EQ(invitation->Attach(index, kept), LUMO_RESULT_OK);
  *message_pipe = given;
  return LUMO_RESULT_OK;
}

LumoResult ExtractMessagePipeFromInvitation(LumoHandle handle,
                                            const void* name,
                                            uint32_t name_num_bytes,
                                            const void* options,
                                            LumoHandle* message_pipe) {
  Invitation* invitation =
      InvitationForPipeEntry(handle, options, message_pipe);
  if (!invitation) return LUMO_RESULT_INVALID_ARGUMENT;
  // The slot is emptied, so a second call with the same name answers LUMO_RESULT_NOT_FOUND.
  return invitation->Extract(Invitation::SlotForName(name, name_num_bytes),
                             message_pipe);
}

// On success the invitation handle is used up. On an error it stays open and its pipes stay
// attached.
LumoResult SendInvitation(LumoHandle handle, const void* process_handle,
                          const void* transport_endpoint,
                          LumoInvitationErrorHandler error_handler,
                          uintptr_t error_handler_context,
                          const void* options) {
  Invitation* invitation = Invitation::FromBoxHandle(handle);
  // The process record needs 16 bytes because the process id is read at offset 8 below.
  if (!invitation || !EndpointRecordIsValid(transport_endpoint) ||
      (options && RecordSize(options) < 24) ||
      (process_handle && RecordSize(process_handle) < 16)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  const uint32_t flags = RecordFlags(options);
  // Stops the process instead of answering an error, unlike the argument checks around it.
  CHECK(!(flags & kSendRefused)) << "invitations cannot be sent this way";
  const NodeOptions& node = GetNodeOptions();
  const bool isolated = flags & kSendIsolated;
  const uint32_t delegate_allocation =
      node.use_local_shared_memory_allocation
          ? 0u
          : static_cast<uint32_t>(nexo::kConnectDelegateAllocation);
  uint32_t connect_flags;
  if (flags & kSendShareBroker) {
    // Sharing a broker means referring the other side to this node's own broker, so a broker has
    // nothing to refer to, and an isolated invitation links two brokers instead.
    if (isolated || node.is_broker) return LUMO_RESULT_INVALID_ARGUMENT;
    connect_flags = nexo::kConnectReferRemote | delegate_allocation;
  } else if (node.is_broker) {
    connect_flags = isolated ? static_cast<uint32_t>(nexo::kConnectToBroker) : 0u;
  } else {
    CHECK(!isolated) << "only a broker can send an isolated invitation";
    connect_flags = nexo::kConnectToBroker | delegate_allocation;
  }

  TransportSettings settings;
  settings.source =
      node.is_broker ? EndpointType::kBroker : EndpointType::kNonBroker;
  // Only an isolated invitation has a broker at the far end; AcceptInvitation sets its own source
  // to match.
  settings.destination = isolated && node.is_broker ? EndpointType::kBroker
                                                    : EndpointType::kNonBroker;
  if (process_handle) {
    std::memcpy(&settings.remote_process,
                static_cast<const uint8_t*>(process_handle) + 8,
                sizeof(settings.remote_process));
  }
  settings.error_handler = error_handler;
  settings.error_handler_context = error_handler_context;
  settings.trusted_by_peer = true;
  // The transport takes over the record's descriptor here, also when a later check returns an
  // error.
  nexo::Ref<NexoTransport> transport =
      MakeTransport(transport_endpoint, settings);
  if (!transport) return LUMO_RESULT_INVALID_ARGUMENT;

  // The attachments must fill slots 0 to count - 1 with no gap.
  const uint64_t count = invitation->num_attachments();
  // With slots 0 and 2 filled the count is 2 but the highest index plus one is 3, so the gap is
  // found. An invitation with no pipes is refused as well.
  if (!count || count != invitation->max_attachment_index() + 1) {
    return LUMO_RESULT_FAILED_PRECONDITION;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!invitation->slot(i)) return LUMO_RESULT_FAILED_PRECONDITION;
  }

  const NexoAPI& api = GetNexoApi();
  // One more than the slots, for the shared-memory portal. With two pipes three portals are asked
  // for: 0 for the service, 1 and 2 for slots 0 and 1.
  NexoHandle portals[Invitation::kMaxAttachments + 1] = {};
  const NexoResult connected =
      api.ConnectNode(GetNode(), ReleaseAsHandle(std::move(transport)),
                      count + 1, connect_flags, nullptr, portals);
  if (connected != NEXO_RESULT_OK) return connected;
  CreateService(portals[0]);
  // A merge uses up both portals, so each slot is cleared at once and the destructor will not
  // close it.
  for (size_t i = 0; i < count; ++i) {
    CHECK_EQ(api.MergePortals(invitation->slot(i), portals[i + 1], 0, nullptr),
             NEXO_RESULT_OK)
        << "an attached pipe could not join the connection";
    invitation->slot(i) = 0;
  }
  invitation->set_filled(0, 0);
  // Closes the box that keeps the invitation alive, so `invitation` must not be used after this.
  api.Close(handle, 0, nullptr);
  return LUMO_RESULT_OK;
}

// Connects this process's node to the inviter's and fills a new invitation, boxed in `handle`,
// with the pipes that arrive.
LumoResult AcceptInvitation(const void* transport_endpoint,
                            const void* options, LumoHandle* handle) {
  if (!transport_endpoint || !handle || (options && RecordSize(options) < 8) ||
      !EndpointRecordIsValid(transport_endpoint)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  const uint32_t flags = RecordFlags(options);
  const NodeOptions& node = GetNodeOptions();
  const bool isolated = flags & kAcceptIsolated;
  // An invitation of the wrong sort for this node stops the process; only malformed records are
  // answered with an error.
  if (isolated) {
    CHECK(node.is_broker) << "an isolated invitation needs a broker node";
    CHECK(!(flags & kAcceptJoinBrokerViaInviter))
        << "an isolated invitation cannot join the inviter's broker";
  } else {
    CHECK(!node.is_broker) << "a broker node accepts only isolated invitations";
  }
  auto invitation = nexo::MakeRefCounted<Invitation>();

  TransportSettings settings;
  settings.source = isolated ? EndpointType::kBroker : EndpointType::kNonBroker;
  settings.destination = EndpointType::kBroker;
  // The counterpart of `trusted_by_peer` in SendInvitation: the accepting side trusts its inviter,
  // whatever the flags say.
  settings.peer_trusted = true;
  settings.trusted_by_peer = flags & kAcceptInviterTrusted;
  settings.release_socket = flags & kAcceptReleaseSocket;
  nexo::Ref<NexoTransport> transport =
      MakeTransport(transport_endpoint, settings);
  // A record without a usable descriptor still answers OK, so callers must look for a handle of 0
  // to learn that nothing was accepted.
  if (!transport) {
    *handle = 0;
    return LUMO_RESULT_OK;
  }

  uint32_t connect_flags = (flags & kAcceptJoinBrokerViaInviter)
                               ? nexo::kConnectViaReferrer
                               : nexo::kConnectToBroker;
  if (!node.use_local_shared_memory_allocation) {
    connect_flags |= nexo::kConnectDelegateAllocation;
  }
  const NexoAPI& api = GetNexoApi();
  NexoHandle portals[kAcceptedPortals] = {};
  // Asks for all eight portals, one for shared memory and seven for slots, however many pipes the
  // inviter attached.
  CHECK_EQ(api.ConnectNode(GetNode(), ReleaseAsHandle(std::move(transport)),
                           kAcceptedPortals, connect_flags, nullptr, portals),
           NEXO_RESULT_OK)
      << "the invitation's connection was refused";
  CreateClient(portals[0]);
  uint64_t filled = 0;
  // Each slot gets one end of a local pair whose other end is merged with the connection's portal,
  // so portal 1 ends up behind slot 0 and portal 7 behind slot 6.
  for (size_t i = 1; i < kAcceptedPortals; ++i) {
    NexoHandle kept = 0, merged = 0;
    CHECK_EQ(api.OpenPortals(GetNode(), 0, nullptr, &kept, &merged),
             NEXO_RESULT_OK);
    if (api.MergePortals(merged, portals[i], 0, nullptr) != NEXO_RESULT_OK) {
      // Nothing can reach this slot: its pipe is closed, not left dangling.
      api.Close(kept, 0, nullptr);
      api.Close(merged, 0, nullptr);
      api.Close(portals[i], 0, nullptr);
      // The slot stays empty, and extracting it answers LUMO_RESULT_NOT_FOUND.
      continue;
    }
    CHECK_EQ(invitation->Attach(i - 1, kept), LUMO_RESULT_OK);
    ++filled;
  }
  invitation->set_filled(filled, Invitation::kMaxAttachments - 1);
  *handle = BoxDriverObject(std::move(invitation));
  return LUMO_RESULT_OK;
}

// Takes over `portal` and closes it on every path, either here or in OnServiceTrapEvent.
void CreateService(NexoHandle portal) {
  NexoTrapConditions conditions{};
  conditions.size = sizeof(conditions);
  // Watches for the peer's end too, so that the portal is closed if a client goes away without
  // sending its transport.
  conditions.flags = NEXO_TRAP_DEAD | NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS;
  uint32_t satisfied = 0;
  const NexoAPI& api = GetNexoApi();
  const NexoResult result = api.Trap(portal, &conditions, &OnServiceTrapEvent,
                                     portal, 0, nullptr, &satisfied, nullptr);
  if (result == NEXO_RESULT_OK) return;  // The trap owns the portal now.
  // The trap is refused when a condition already holds. If that is a waiting parcel, the client
  // was faster than this call and is served right away; otherwise the peer is gone and the portal
  // is just closed.
  if (result == NEXO_RESULT_FAILED_PRECONDITION &&
      (satisfied & NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS)) {
    CreateServiceFromNextParcel(portal);
  }
  api.Close(portal, 0, nullptr);
}

// Expects a parcel of one box holding a transport, as CreateClient sends it. Leaves `portal` open:
// both callers close it afterwards.
void CreateServiceFromNextParcel(NexoHandle portal) {
  NexoHandle box = 0;
  size_t num_handles = 1;
  const NexoAPI& api = GetNexoApi();
  if (api.Get(portal, 0, nullptr, nullptr, nullptr, &box, &num_handles,
              nullptr) != NEXO_RESULT_OK) {
    return;
  }
  DriverObject* object = nullptr;
  if (num_handles != 1 || !PeekBox(box, &object) || !object ||
      object->kind() != DriverObject::kTransport) {
    LOG(ERROR) << "the shared-memory service got no transport";
    // The box came out of the parcel and belongs to this function, so it is closed when it is of
    // no use.
    if (box) api.Close(box, 0, nullptr);
    return;
  }
  NexoBoxContents contents{};
  contents.size = sizeof(contents);
  // Opening the box uses up its handle and passes on the reference to the object, which is adopted
  // below rather than counted again.
  CHECK_EQ(api.Unbox(box, 0, nullptr, &contents), NEXO_RESULT_OK);
  auto transport = nexo::AdoptRef(
      static_cast<NexoTransport*>(DriverObject::FromHandle(contents.object)));
  // The transport only served to carry the channel's endpoint. The endpoint is moved out and
  // shared with the task, so it outlives this function.
  auto endpoint =
      std::make_shared<PlatformChannelEndpoint>(transport->TakeEndpoint());
  if (!endpoint->is_valid()) return;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> runner =
      NexoTransport::GetIOTaskRunner();
  if (!runner) {
    // Without an IO thread the host would have nowhere to run.
    LOG(ERROR) << "the shared-memory service has no IO task runner";
    return;
  }
  // The host is built on the IO thread, not on the thread that took the parcel.
  runner->PostTask(FROM_HERE, base::BindSingleUse([endpoint] {
                     // Owns itself: gone when its client hangs up or the
                     // IO thread ends.
                     new BrokerHost(base::Process(), std::move(*endpoint),
                                    BrokerHost::ProcessErrorCallback());
                   }));
}

// The other half of CreateService: makes a channel, sends one end in a box and keeps the other for
// the client. Takes over `portal`.
void CreateClient(NexoHandle portal) {
  PlatformChannel channel;
  nexo::Ref<DriverObject> transport = nexo::AdoptRef(new NexoTransport(
      EndpointType::kBroker, EndpointType::kNonBroker,
      channel.TakeLocalEndpoint()));
  const LumoHandle box = BoxDriverObject(std::move(transport));
  const NexoAPI& api = GetNexoApi();
  // A failed Put leaves the box with this side, so it is closed here. No client is stored then,
  // and the slot keeps what it had.
  if (api.Put(portal, nullptr, 0, &box, 1, 0, nullptr) != NEXO_RESULT_OK) {
    api.Close(box, 0, nullptr);
    api.Close(portal, 0, nullptr);
    return;
  }
  // The parcel is on its way; the service needs nothing more of this
  // portal.
  api.Close(portal, 0, nullptr);
  auto client = std::make_unique<BrokerClient>(
      channel.TakeRemoteEndpoint().TakePlatformHandle(), false);
  std::lock_guard<std::mutex> lock(g_client_mutex);
  // A later accepted invitation replaces the client and destroys the earlier one.
  ClientSlot() = std::move(client);
}

// Null until CreateClient has stored a client. The slot stays the owner, and the lock covers only
// the reading of the pointer, not the use of the client.
BrokerClient* GetSharedMemoryServiceClient() {
  std::lock_guard<std::mutex> lock(g_client_mutex);
  return ClientSlot().get();
}

}  // namespace lumo::core
