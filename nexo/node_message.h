#ifndef NEXO_NODE_MESSAGE_H_
#define NEXO_NODE_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "nexo/driver_object.h"

namespace nexo {

// The kinds two nodes exchange. Any other id is accepted and ignored by a
// receiver.
enum class NodeMessageKind : uint8_t {
  kBrokerGreeting = 0,
  kNodeGreeting = 1,
  kReferNode = 2,
  kReferredNodeGreeting = 3,
  kReferredNodeWelcome = 4,
  kReferralDone = 5,
  kReferralFailed = 6,
  kBrokerPeerGreeting = 7,
  kIntroductionRequest = 10,
  kIntroduction = 11,
  kIntroductionFailure = 12,
  kIndirectIntroductionRequest = 13,
  kNewBlockBuffer = 14,
  kParcelMessage = 20,
  kParcelObjects = 21,
  kRouteClosure = 22,
  kRouteLoss = 23,
  kBypassRequest = 30,
  kBypassLinkOffer = 31,
  kProxyStop = 32,
  kProxyStopping = 33,
  kBypassRequestWithLink = 34,
  kLocalPeerProxyStop = 35,
  kRouterFlush = 36,
  kMemoryRequest = 64,
  kMemoryGrant = 65,
  kRelayRequest = 66,
  kRelayedDelivery = 67,
};

inline constexpr uint32_t kNoDriverObject = 0xFFFFFFFF;

// Names one route on a node link.
using SublinkId = uint64_t;

// Bytes in a buffer of the link's shared memory; a buffer id of all ones
// names nothing.
struct FragmentDescriptor {
  uint64_t buffer_id = ~uint64_t{0};
  uint32_t offset = 0;
  uint32_t size = 0;

  bool is_null() const { return buffer_id == ~uint64_t{0}; }
};
static_assert(sizeof(FragmentDescriptor) == 16);
// What an attached object of a parcel delivery is: a portal takes the next
// route record, a box with a driver object the next driver object.
inline constexpr uint32_t kPortalHandleType = 0;
inline constexpr uint32_t kBoxedDriverObjectHandleType = 1;
// A box whose driver object travels apart, in a ParcelObjects message
// (relayed by the broker when the link cannot carry it).
inline constexpr uint32_t kRelayedDriverObjectHandleType = 2;
// A box holding a parcel (a boxed parcel, or an application object as its
// serializer wrote it) that arrives as a further subparcel of the same
// sequence number.
inline constexpr uint32_t kSubparcelHandleType = 3;
// A parcel is split into at most this many subparcels.
inline constexpr uint32_t kMaxSubparcels = 1024;

// A message under construction: the 24-byte header, the parameter block
// (its own 8-byte header then the fields), and arrays appended behind.
class NodeMessageBuilder {
 public:
  NodeMessageBuilder(NodeMessageKind kind, uint32_t block_size);

  // Field at `offset` from the start of the parameter block.
  template <typename T>
  void Set(uint32_t offset, const T& value) {
    WriteAt(24 + offset, &value, sizeof(T));
  }
  // A byte array holding `bytes`; its offset from the start of the message.
  uint32_t AppendBytes(std::span<const uint8_t> bytes);
  // An array of `count` elements of `element_size` bytes each.
  uint32_t AppendElements(const void* elements, size_t element_size,
                          size_t count);
  uint32_t AppendFeatureSet(uint64_t features);
  void SetSequenceNumber(uint64_t n) { WriteAt(8, &n, sizeof(n)); }
  // Attaches a driver object to travel with the message; its index in the
  // message's object table, or kNoDriverObject for an invalid object.
  uint32_t AppendDriverObject(OwnedDriverObject object);
  size_t num_driver_objects() const { return objects_.size(); }
  // Moves the attached objects out (to send them with another message).
  std::vector<OwnedDriverObject> TakeDriverObjects() {
    return std::move(objects_);
  }
  // Whether every attached object can travel over `transport`.
  bool CanTransmitOn(const NexoDriver& driver,
                     NexoDriverHandle transport) const;

  // Serialises the attached objects for `transport` into the object table
  // and their handles into `handles`. False, leaving the objects not yet
  // serialised attached, when the driver refuses one. Runs once.
  bool Finalize(const NexoDriver& driver, NexoDriverHandle transport,
                std::vector<NexoDriverHandle>& handles);

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void WriteAt(size_t offset, const void* data, size_t size);
  uint32_t AllocateArray(size_t element_size, size_t count);

  std::vector<uint8_t> bytes_;
  std::vector<OwnedDriverObject> objects_;
  bool finalized_ = false;
};

// One writer per kind: a new message of the kind at the block size of the
// newest version this build knows, with the defaults of the kind (a null
// fragment descriptor where the kind carries one).
namespace node_messages {

struct BrokerGreeting {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kBrokerGreeting;
  static constexpr uint32_t kBlockSize = 64;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct NodeGreeting {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kNodeGreeting;
  static constexpr uint32_t kBlockSize = 24;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct ReferNode {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kReferNode;
  static constexpr uint32_t kBlockSize = 24;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct ReferredNodeGreeting {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kReferredNodeGreeting;
  static constexpr uint32_t kBlockSize = 24;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct ReferredNodeWelcome {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kReferredNodeWelcome;
  static constexpr uint32_t kBlockSize = 88;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct ReferralDone {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kReferralDone;
  static constexpr uint32_t kBlockSize = 56;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct ReferralFailed {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kReferralFailed;
  static constexpr uint32_t kBlockSize = 16;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct BrokerPeerGreeting {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kBrokerPeerGreeting;
  static constexpr uint32_t kBlockSize = 48;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct IntroductionRequest {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kIntroductionRequest;
  static constexpr uint32_t kBlockSize = 24;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct Introduction {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kIntroduction;
  static constexpr uint32_t kBlockSize = 48;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct IntroductionFailure {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kIntroductionFailure;
  static constexpr uint32_t kBlockSize = 24;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct IndirectIntroductionRequest {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kIndirectIntroductionRequest;
  static constexpr uint32_t kBlockSize = 40;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct NewBlockBuffer {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kNewBlockBuffer;
  static constexpr uint32_t kBlockSize = 24;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct ParcelMessage {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kParcelMessage;
  static constexpr uint32_t kBlockSize = 72;
  static NodeMessageBuilder Write() {
    NodeMessageBuilder message(kKind, kBlockSize);
    message.Set(32, FragmentDescriptor());
    return message;
  }
};
struct ParcelObjects {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kParcelObjects;
  static constexpr uint32_t kBlockSize = 32;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct RouteClosure {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRouteClosure;
  static constexpr uint32_t kBlockSize = 24;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct RouteLoss {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRouteLoss;
  static constexpr uint32_t kBlockSize = 16;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct BypassRequest {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kBypassRequest;
  static constexpr uint32_t kBlockSize = 48;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct BypassLinkOffer {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kBypassLinkOffer;
  static constexpr uint32_t kBlockSize = 64;
  static NodeMessageBuilder Write() {
    NodeMessageBuilder message(kKind, kBlockSize);
    message.Set(48, FragmentDescriptor());
    return message;
  }
};
struct ProxyStop {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kProxyStop;
  static constexpr uint32_t kBlockSize = 32;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct ProxyStopping {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kProxyStopping;
  static constexpr uint32_t kBlockSize = 24;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct BypassRequestWithLink {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kBypassRequestWithLink;
  static constexpr uint32_t kBlockSize = 48;
  static NodeMessageBuilder Write() {
    NodeMessageBuilder message(kKind, kBlockSize);
    message.Set(24, FragmentDescriptor());
    return message;
  }
};
struct LocalPeerProxyStop {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kLocalPeerProxyStop;
  static constexpr uint32_t kBlockSize = 24;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct RouterFlush {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRouterFlush;
  static constexpr uint32_t kBlockSize = 16;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct MemoryRequest {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kMemoryRequest;
  static constexpr uint32_t kBlockSize = 16;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct MemoryGrant {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kMemoryGrant;
  static constexpr uint32_t kBlockSize = 16;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct RelayRequest {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRelayRequest;
  static constexpr uint32_t kBlockSize = 40;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};
struct RelayedDelivery {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRelayedDelivery;
  static constexpr uint32_t kBlockSize = 40;
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(kKind, kBlockSize);
  }
};

// The kinds under the names the node handshakes and the node links use.
using BrokerHello = BrokerGreeting;
using NonBrokerHello = NodeGreeting;
using ReferredNodeHello = ReferredNodeGreeting;
using ReferralAccepted = ReferralDone;
using ReferralRejected = ReferralFailed;
using BrokerPeerHello = BrokerPeerGreeting;
using IntroductionRejected = IntroductionFailure;
using ParcelDelivery = ParcelMessage;
using ParcelDriverObjects = ParcelObjects;
using RouteClosedNotice = RouteClosure;
using RouteDisconnectedNotice = RouteLoss;
using StopProxyingNotice = ProxyStop;
using ProxyStoppingNotice = ProxyStopping;
using BypassWithLinkRequest = BypassRequestWithLink;
using StopProxyingToLocalPeerNotice = LocalPeerProxyStop;
using FlushRequest = RouterFlush;

}  // namespace node_messages

// One entry of a message's driver-object table.
struct DriverObjectData {
  uint32_t data_offset;
  uint16_t first_handle;
  uint16_t num_handles;
};
static_assert(sizeof(DriverObjectData) == 8);

// How a received message of one kind is checked before its handler reads
// it: for each version of its parameter block, oldest first, where the
// version's fields lie and which of them need a check. A version the
// block does not hold is absent (an older sender), except the first.
enum class ParamKind : uint32_t {
  kData = 0,
  // A value of at most `max_value`: one byte for a size of 1, else 32 bits.
  kEnum = 1,
  kArray = 2,
  // An index into the driver-object table, or kNoDriverObject.
  kDriverObject = 3,
  // A first index and a count, 32 bits each.
  kDriverObjectArray = 4,
};
struct ParamMetadata {
  // From the start of the field's version.
  uint32_t offset;
  uint32_t size;
  // Non-zero for the offset of an array of elements of this size.
  uint32_t array_element_size;
  uint32_t max_value;
  ParamKind kind;
};
struct VersionMetadata {
  uint32_t version_number;
  // From the start of the parameter block.
  uint32_t offset;
  uint32_t size;
  std::span<const ParamMetadata> params;
};
// The versions of the kind `id` names; empty for an id that names none.
std::span<const VersionMetadata> VersionsOfKind(uint8_t id);

// A received message, checked before any field is read: the header, the
// parameter block's size, and every array a field points at.
class NodeMessageReader {
 public:
  // Nothing when the header is unacceptable.
  static std::optional<NodeMessageReader> Parse(std::span<const uint8_t> bytes);
  // The same for a message that came with transport handles, which the
  // reader then owns: it also checks the driver-object table, and closes
  // handles no object claims when it goes. Nothing, with the handles
  // closed, when the table is unacceptable.
  static std::optional<NodeMessageReader> Parse(
      std::span<const uint8_t> bytes, std::span<const NexoDriverHandle> handles,
      const NexoDriver& driver, NexoDriverHandle transport);

  NodeMessageReader(NodeMessageReader&&) noexcept = default;
  NodeMessageReader& operator=(NodeMessageReader&&) noexcept = default;
  ~NodeMessageReader();

  uint8_t kind() const { return bytes_[2]; }
  uint64_t sequence_number() const { return ReadAbsolute<uint64_t>(8); }
  bool has_driver_objects() const { return ReadAbsolute<uint32_t>(16) != 0; }
  // The parameter block's stored size; at least 8.
  uint32_t block_size() const { return block_size_; }
  // Whether the fields up to `end` are present.
  bool HasFieldsUpTo(uint32_t end) const { return end <= block_size_; }

  // Field at `offset` from the start of the parameter block.
  template <typename T>
  T Read(uint32_t offset) const {
    return ReadAbsolute<T>(size_t{header_size_} + offset);
  }
  // The elements of the array whose offset the field at `field` holds; an
  // empty span for offset 0, nothing for an array outside the message.
  std::optional<std::span<const uint8_t>> ArrayAt(uint32_t field,
                                                  size_t element_size) const;
  // The first element of a feature array, 0 when absent.
  std::optional<uint64_t> FeatureSetAt(uint32_t field) const;

  // Whether the parameter block holds the first of `versions` and every
  // checked field of the versions it holds is sound: arrays inside the
  // message, enum values in range, and driver objects that exist and are
  // each named by one field at most. True for no versions at all.
  bool ValidateParameters(std::span<const VersionMetadata> versions) const;

  size_t num_driver_objects() const {
    return outer_ ? outer_count_ : entries_.size();
  }
  // The object of table entry `index`, rebuilt by the driver from its data
  // and handles. Invalid for kNoDriverObject, an index outside the table,
  // an entry already taken or one the driver cannot rebuild; each entry is
  // taken once.
  OwnedDriverObject TakeDriverObject(uint32_t index) const;

  // A message carried inside `outer`'s byte array, whose driver objects are
  // `outer`'s entries `first` to `first + count`: index i of the inner
  // message takes entry `first + i`. Nothing when the header is bad.
  static std::optional<NodeMessageReader> ParseNested(
      std::span<const uint8_t> bytes, const NodeMessageReader& outer,
      uint32_t first, uint32_t count);

 private:
  explicit NodeMessageReader(std::span<const uint8_t> bytes);
  template <typename T>
  T ReadAbsolute(size_t offset) const {
    T value;
    CopyOut(&value, offset, sizeof(T));
    return value;
  }
  void CopyOut(void* out, size_t offset, size_t size) const;

  bool ParseObjectTable(const NexoDriver& driver, NexoDriverHandle transport,
                        std::span<const NexoDriverHandle> handles);

  std::span<const uint8_t> bytes_;
  uint32_t header_size_ = 24;
  uint32_t block_size_ = 0;
  const NodeMessageReader* outer_ = nullptr;
  uint32_t outer_first_ = 0;
  uint32_t outer_count_ = 0;
  const NexoDriver* driver_ = nullptr;
  NexoDriverHandle transport_ = 0;
  std::vector<DriverObjectData> entries_;
  // Taken entries and handles are emptied; the rest close with the reader.
  mutable std::vector<bool> entry_taken_;
  mutable std::vector<OwnedDriverObject> handles_;
};

}  // namespace nexo

#endif  // NEXO_NODE_MESSAGE_H_
