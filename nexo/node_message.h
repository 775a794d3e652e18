#ifndef NEXO_NODE_MESSAGE_H_
#define NEXO_NODE_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "base/check.h"
#include "nexo/driver_object.h"
#include "nexo/node_name.h"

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

// The message header: its size and format version (one byte each), the
// kind, the sequence number and the offset of the driver-object table.
inline constexpr uint32_t kMessageHeaderSize = 24;
inline constexpr uint32_t kHeaderSizeByte = 0;
inline constexpr uint32_t kHeaderVersionByte = 1;
inline constexpr uint32_t kHeaderKindByte = 2;
inline constexpr uint32_t kHeaderSequenceNumberOffset = 8;
inline constexpr uint32_t kHeaderDriverObjectTableOffset = 16;
// The parameter block and every array open with 8 bytes: the stored size,
// then (for an array) the element count, 32 bits each.
inline constexpr uint32_t kBlockHeaderSize = 8;
inline constexpr uint32_t kArrayHeaderSize = 8;

// What a field of a parameter block holds, as a receiver checks it.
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

// A field of a parameter block: its type, its offset from the start of the
// block (which opens with the block header), and how the kind's
// validation table checks it.
template <typename T>
struct Field {
  using Type = T;
  uint32_t offset;
  ParamKind kind = ParamKind::kData;
  // For an array's offset: the size of its elements.
  uint32_t array_element_size = 0;
  // For an enum: the highest value allowed.
  uint32_t max_value = 0;

  constexpr uint32_t end() const { return offset + uint32_t{sizeof(T)}; }
};
// A run of driver objects: the index of the first in the message's table,
// then their count.
struct DriverObjectRange {
  constexpr explicit DriverObjectRange(uint32_t at)
      : first{at, ParamKind::kDriverObjectArray}, count{at + 4} {}
  Field<uint32_t> first;
  Field<uint32_t> count;
  constexpr uint32_t end() const { return count.end(); }
};
// One field of a layout as the validation table would list it, at its
// offset from the start of the block.
struct FieldInfo {
  uint32_t offset;
  uint32_t size;
  uint32_t array_element_size;
  uint32_t max_value;
  ParamKind kind;
};
template <typename T>
constexpr FieldInfo Describe(Field<T> field) {
  return {field.offset, uint32_t{sizeof(T)}, field.array_element_size,
          field.max_value, field.kind};
}
constexpr FieldInfo Describe(DriverObjectRange range) {
  return {range.first.offset, 8, 0, 0, ParamKind::kDriverObjectArray};
}

// A message under construction: the 24-byte header, the parameter block
// (its own 8-byte header then the fields), and arrays appended behind.
class NodeMessageBuilder {
 public:
  NodeMessageBuilder(NodeMessageKind kind, uint32_t block_size);

  // Field at `offset` from the start of the parameter block.
  template <typename T>
  void Set(uint32_t offset, const T& value) {
    WriteAt(kMessageHeaderSize + offset, &value, sizeof(T));
  }
  template <typename T>
  void Set(Field<T> field, const std::type_identity_t<T>& value) {
    Set<T>(field.offset, value);
  }
  // A byte array holding `bytes`; its offset from the start of the message.
  uint32_t AppendBytes(std::span<const uint8_t> bytes);
  // Where the bytes of the next byte array would start.
  size_t NextArrayDataOffset() const;
  // AppendBytes of the `count` bytes `buffer` holds from
  // NextArrayDataOffset on, taking `buffer` over as the message's storage
  // instead of copying them: the message so far is written in front of
  // them. `buffer` must be exactly that long.
  uint32_t AppendBytesInPlace(std::vector<uint8_t> buffer, size_t count);
  // An array of `count` elements of `element_size` bytes each.
  uint32_t AppendElements(const void* elements, size_t element_size,
                          size_t count);
  uint32_t AppendFeatureSet(uint64_t features);
  void SetSequenceNumber(uint64_t n) {
    WriteAt(kHeaderSequenceNumberOffset, &n, sizeof(n));
  }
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
  [[nodiscard]] bool Finalize(const NexoDriver& driver,
                              NexoDriverHandle transport,
                              std::vector<NexoDriverHandle>& handles);

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // Inline, with a plain check: every field a message is built with is
  // written through here.
  void WriteAt(size_t offset, const void* data, size_t size) {
    CHECK(offset <= bytes_.size() && size <= bytes_.size() - offset);
    memcpy(bytes_.data() + offset, data, size);
  }
  uint32_t AllocateArray(size_t element_size, size_t count);

  std::vector<uint8_t> bytes_;
  std::vector<OwnedDriverObject> objects_;
  bool finalized_ = false;
};

// One writer per kind: a new message of the kind at the block size of the
// newest version this build knows, with the defaults of the kind (a null
// fragment descriptor where the kind carries one).
namespace node_messages {

// A layout field whose value the table checks as one of `kind`: the
// driver-object index, the array offset (of elements of
// `array_element_size` bytes) or the enum value it holds.
template <typename T>
constexpr Field<T> Data(uint32_t offset) {
  return {offset, ParamKind::kData, 0, 0};
}
constexpr Field<uint32_t> DriverObject(uint32_t offset) {
  return {offset, ParamKind::kDriverObject, 0, 0};
}
constexpr Field<uint32_t> Array(uint32_t offset, uint32_t element_size) {
  return {offset, ParamKind::kArray, element_size, 0};
}
// The offset of a one-element array holding a node's feature bits.
constexpr Field<uint32_t> Features(uint32_t offset) { return Array(offset, 8); }
constexpr Field<uint8_t> Enum8(uint32_t offset, uint32_t max_value) {
  return {offset, ParamKind::kEnum, 0, max_value};
}

// The writer of a kind whose block starts all zeros.
template <typename Kind>
struct Writes {
  static NodeMessageBuilder Write() {
    return NodeMessageBuilder(Kind::kKind, Kind::kBlockSize);
  }
};

struct BrokerGreeting : Writes<BrokerGreeting> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kBrokerGreeting;
  static constexpr uint32_t kBlockSize = 64;
  // Where the fields of the first version end; features follow.
  static constexpr uint32_t kFirstVersionEnd = 56;
  static constexpr Field<NodeName> kBrokerName = Data<NodeName>(8);
  static constexpr Field<NodeName> kAssignedName = Data<NodeName>(24);
  static constexpr Field<uint32_t> kProtocolVersion = Data<uint32_t>(40);
  static constexpr Field<uint32_t> kNumInitialPortals = Data<uint32_t>(44);
  static constexpr Field<uint32_t> kBuffer = DriverObject(48);
  static constexpr Field<uint32_t> kFeatures = Features(56);
  static constexpr FieldInfo kFields[] = {
      Describe(kBrokerName),      Describe(kAssignedName),
      Describe(kProtocolVersion), Describe(kNumInitialPortals),
      Describe(kBuffer),          Describe(kFeatures)};
};
// The greeting of a node to its broker, and of a referred node to the
// broker it was referred to.
struct NodeGreetingLayout {
  static constexpr uint32_t kBlockSize = 24;
  // Where the fields of the first version end; features follow.
  static constexpr uint32_t kFirstVersionEnd = 16;
  static constexpr Field<uint32_t> kProtocolVersion = Data<uint32_t>(8);
  static constexpr Field<uint32_t> kNumInitialPortals = Data<uint32_t>(12);
  static constexpr Field<uint32_t> kFeatures = Features(16);
  static constexpr FieldInfo kFields[] = {Describe(kProtocolVersion),
                                          Describe(kNumInitialPortals),
                                          Describe(kFeatures)};
};
struct NodeGreeting : NodeGreetingLayout, Writes<NodeGreeting> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kNodeGreeting;
};
struct ReferNode : Writes<ReferNode> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kReferNode;
  static constexpr uint32_t kBlockSize = 24;
  static constexpr Field<uint64_t> kReferralId = Data<uint64_t>(8);
  static constexpr Field<uint32_t> kNumInitialPortals = Data<uint32_t>(16);
  static constexpr Field<uint32_t> kTransport = DriverObject(20);
  static constexpr FieldInfo kFields[] = {Describe(kReferralId),
                                          Describe(kNumInitialPortals),
                                          Describe(kTransport)};
};
struct ReferredNodeGreeting : NodeGreetingLayout, Writes<ReferredNodeGreeting> {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kReferredNodeGreeting;
};
struct ReferredNodeWelcome : Writes<ReferredNodeWelcome> {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kReferredNodeWelcome;
  static constexpr uint32_t kBlockSize = 88;
  // Where the fields of the first version end; features follow.
  static constexpr uint32_t kFirstVersionEnd = 80;
  static constexpr Field<NodeName> kAssignedName = Data<NodeName>(8);
  static constexpr Field<NodeName> kBrokerName = Data<NodeName>(24);
  static constexpr Field<NodeName> kReferrerName = Data<NodeName>(40);
  static constexpr Field<uint32_t> kBrokerProtocolVersion = Data<uint32_t>(56);
  static constexpr Field<uint32_t> kReferrerProtocolVersion =
      Data<uint32_t>(60);
  static constexpr Field<uint32_t> kNumReferrerPortals = Data<uint32_t>(64);
  static constexpr Field<uint32_t> kBrokerBuffer = DriverObject(68);
  static constexpr Field<uint32_t> kReferrerTransport = DriverObject(72);
  static constexpr Field<uint32_t> kReferrerBuffer = DriverObject(76);
  static constexpr Field<uint32_t> kBrokerFeatures = Features(80);
  static constexpr Field<uint32_t> kReferrerFeatures = Features(84);
  static constexpr FieldInfo kFields[] = {Describe(kAssignedName),
                                          Describe(kBrokerName),
                                          Describe(kReferrerName),
                                          Describe(kBrokerProtocolVersion),
                                          Describe(kReferrerProtocolVersion),
                                          Describe(kNumReferrerPortals),
                                          Describe(kBrokerBuffer),
                                          Describe(kReferrerTransport),
                                          Describe(kReferrerBuffer),
                                          Describe(kBrokerFeatures),
                                          Describe(kReferrerFeatures)};
};
struct ReferralDone : Writes<ReferralDone> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kReferralDone;
  static constexpr uint32_t kBlockSize = 56;
  // Where the fields of the first version end; features follow.
  static constexpr uint32_t kFirstVersionEnd = 48;
  static constexpr Field<uint64_t> kReferralId = Data<uint64_t>(8);
  static constexpr Field<uint32_t> kProtocolVersion = Data<uint32_t>(16);
  static constexpr Field<uint32_t> kNumInitialPortals = Data<uint32_t>(20);
  static constexpr Field<NodeName> kReferredName = Data<NodeName>(24);
  static constexpr Field<uint32_t> kTransport = DriverObject(40);
  static constexpr Field<uint32_t> kBuffer = DriverObject(44);
  static constexpr Field<uint32_t> kFeatures = Features(48);
  static constexpr FieldInfo kFields[] = {
      Describe(kReferralId),        Describe(kProtocolVersion),
      Describe(kNumInitialPortals), Describe(kReferredName),
      Describe(kTransport),         Describe(kBuffer),
      Describe(kFeatures)};
};
struct ReferralFailed : Writes<ReferralFailed> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kReferralFailed;
  static constexpr uint32_t kBlockSize = 16;
  static constexpr Field<uint64_t> kReferralId = Data<uint64_t>(8);
  static constexpr FieldInfo kFields[] = {Describe(kReferralId)};
};
struct BrokerPeerGreeting : Writes<BrokerPeerGreeting> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kBrokerPeerGreeting;
  static constexpr uint32_t kBlockSize = 48;
  // Where the fields of the first version end; features follow.
  static constexpr uint32_t kFirstVersionEnd = 40;
  static constexpr Field<NodeName> kBrokerName = Data<NodeName>(8);
  static constexpr Field<uint32_t> kProtocolVersion = Data<uint32_t>(24);
  static constexpr Field<uint32_t> kNumInitialPortals = Data<uint32_t>(28);
  static constexpr Field<uint32_t> kBuffer = DriverObject(32);
  static constexpr Field<uint32_t> kFeatures = Features(40);
  static constexpr FieldInfo kFields[] = {
      Describe(kBrokerName), Describe(kProtocolVersion),
      Describe(kNumInitialPortals), Describe(kBuffer), Describe(kFeatures)};
};
// A message about one node, named by the block's only field.
struct NamedNodeLayout {
  static constexpr uint32_t kBlockSize = 24;
  static constexpr Field<NodeName> kName = Data<NodeName>(8);
  static constexpr FieldInfo kFields[] = {Describe(kName)};
};
struct IntroductionRequest : NamedNodeLayout, Writes<IntroductionRequest> {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kIntroductionRequest;
};
struct Introduction : Writes<Introduction> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kIntroduction;
  static constexpr uint32_t kBlockSize = 48;
  // Where the fields of the first version end; features follow.
  static constexpr uint32_t kFirstVersionEnd = 40;
  static constexpr Field<NodeName> kName = Data<NodeName>(8);
  static constexpr Field<uint8_t> kLinkSide = Enum8(24, 1);
  static constexpr Field<uint8_t> kNodeType = Enum8(25, 1);
  static constexpr Field<uint32_t> kProtocolVersion = Data<uint32_t>(28);
  static constexpr Field<uint32_t> kTransport = DriverObject(32);
  static constexpr Field<uint32_t> kBuffer = DriverObject(36);
  static constexpr Field<uint32_t> kFeatures = Features(40);
  static constexpr FieldInfo kFields[] = {
      Describe(kName),      Describe(kLinkSide),
      Describe(kNodeType),  Describe(kProtocolVersion),
      Describe(kTransport), Describe(kBuffer),
      Describe(kFeatures)};
};
struct IntroductionFailure : NamedNodeLayout, Writes<IntroductionFailure> {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kIntroductionFailure;
};
struct IndirectIntroductionRequest : Writes<IndirectIntroductionRequest> {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kIndirectIntroductionRequest;
  static constexpr uint32_t kBlockSize = 40;
  static constexpr Field<NodeName> kRequesterName = Data<NodeName>(8);
  static constexpr Field<NodeName> kTargetName = Data<NodeName>(24);
  static constexpr FieldInfo kFields[] = {Describe(kRequesterName),
                                          Describe(kTargetName)};
};
struct NewBlockBuffer : Writes<NewBlockBuffer> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kNewBlockBuffer;
  static constexpr uint32_t kBlockSize = 24;
  static constexpr Field<uint64_t> kBufferId = Data<uint64_t>(8);
  static constexpr Field<uint32_t> kBlockSizeOfBuffer = Data<uint32_t>(16);
  static constexpr Field<uint32_t> kBuffer = DriverObject(20);
  static constexpr FieldInfo kFields[] = {
      Describe(kBufferId), Describe(kBlockSizeOfBuffer), Describe(kBuffer)};
};
struct ParcelMessage {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kParcelMessage;
  static constexpr uint32_t kBlockSize = 72;
  static constexpr Field<uint64_t> kSublink = Data<uint64_t>(8);
  static constexpr Field<uint64_t> kSequenceNumber = Data<uint64_t>(16);
  static constexpr Field<uint32_t> kSubparcelIndex = Data<uint32_t>(24);
  static constexpr Field<uint32_t> kNumSubparcels = Data<uint32_t>(28);
  static constexpr Field<FragmentDescriptor> kDataFragment =
      Data<FragmentDescriptor>(32);
  static constexpr Field<uint32_t> kInlineData = Array(48, 1);
  static constexpr Field<uint32_t> kHandleTypes = Array(52, 4);
  // Route records; their size is checked where RouteRecord is defined.
  static constexpr Field<uint32_t> kNewRoutes = Array(56, 96);
  static constexpr DriverObjectRange kDriverObjects{64};
  static constexpr FieldInfo kFields[] = {
      Describe(kSublink),        Describe(kSequenceNumber),
      Describe(kSubparcelIndex), Describe(kNumSubparcels),
      Describe(kDataFragment),   Describe(kInlineData),
      Describe(kHandleTypes),    Describe(kNewRoutes),
      Describe(kDriverObjects)};
  static NodeMessageBuilder Write() {
    NodeMessageBuilder message(kKind, kBlockSize);
    message.Set(kDataFragment, FragmentDescriptor());
    return message;
  }
};
struct ParcelObjects : Writes<ParcelObjects> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kParcelObjects;
  static constexpr uint32_t kBlockSize = 32;
  static constexpr Field<uint64_t> kSublink = Data<uint64_t>(8);
  static constexpr Field<uint64_t> kSequenceNumber = Data<uint64_t>(16);
  static constexpr DriverObjectRange kDriverObjects{24};
  static constexpr FieldInfo kFields[] = {
      Describe(kSublink), Describe(kSequenceNumber), Describe(kDriverObjects)};
};
// A notice over a sublink carrying one sequence length.
struct SublinkLengthLayout {
  static constexpr uint32_t kBlockSize = 24;
  static constexpr Field<uint64_t> kSublink = Data<uint64_t>(8);
  static constexpr Field<uint64_t> kSequenceLength = Data<uint64_t>(16);
  static constexpr FieldInfo kFields[] = {Describe(kSublink),
                                          Describe(kSequenceLength)};
};
// A notice over a sublink and nothing more.
struct SublinkLayout {
  static constexpr uint32_t kBlockSize = 16;
  static constexpr Field<uint64_t> kSublink = Data<uint64_t>(8);
  static constexpr FieldInfo kFields[] = {Describe(kSublink)};
};
struct RouteClosure : SublinkLengthLayout, Writes<RouteClosure> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRouteClosure;
};
struct RouteLoss : SublinkLayout, Writes<RouteLoss> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRouteLoss;
};
struct BypassRequest : Writes<BypassRequest> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kBypassRequest;
  static constexpr uint32_t kBlockSize = 48;
  static constexpr Field<uint64_t> kSublink = Data<uint64_t>(8);
  // Always 0.
  static constexpr Field<uint64_t> kReserved = Data<uint64_t>(16);
  static constexpr Field<NodeName> kTargetNode = Data<NodeName>(24);
  static constexpr Field<uint64_t> kTargetSublink = Data<uint64_t>(40);
  static constexpr FieldInfo kFields[] = {
      Describe(kSublink), Describe(kReserved), Describe(kTargetNode),
      Describe(kTargetSublink)};
};
struct BypassLinkOffer {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kBypassLinkOffer;
  static constexpr uint32_t kBlockSize = 64;
  static constexpr Field<NodeName> kCurrentPeerNode = Data<NodeName>(8);
  static constexpr Field<uint64_t> kCurrentPeerSublink = Data<uint64_t>(24);
  static constexpr Field<uint64_t> kInboundSequenceLength = Data<uint64_t>(32);
  static constexpr Field<uint64_t> kNewSublink = Data<uint64_t>(40);
  static constexpr Field<FragmentDescriptor> kLinkState =
      Data<FragmentDescriptor>(48);
  static constexpr FieldInfo kFields[] = {
      Describe(kCurrentPeerNode), Describe(kCurrentPeerSublink),
      Describe(kInboundSequenceLength), Describe(kNewSublink),
      Describe(kLinkState)};
  static NodeMessageBuilder Write() {
    NodeMessageBuilder message(kKind, kBlockSize);
    message.Set(kLinkState, FragmentDescriptor());
    return message;
  }
};
struct ProxyStop : Writes<ProxyStop> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kProxyStop;
  static constexpr uint32_t kBlockSize = 32;
  static constexpr Field<uint64_t> kSublink = Data<uint64_t>(8);
  static constexpr Field<uint64_t> kInboundSequenceLength = Data<uint64_t>(16);
  static constexpr Field<uint64_t> kOutboundSequenceLength = Data<uint64_t>(24);
  static constexpr FieldInfo kFields[] = {Describe(kSublink),
                                          Describe(kInboundSequenceLength),
                                          Describe(kOutboundSequenceLength)};
};
// The sequence length is the inbound one.
struct ProxyStopping : SublinkLengthLayout, Writes<ProxyStopping> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kProxyStopping;
};
struct BypassRequestWithLink {
  static constexpr NodeMessageKind kKind =
      NodeMessageKind::kBypassRequestWithLink;
  static constexpr uint32_t kBlockSize = 48;
  static constexpr Field<uint64_t> kSublink = Data<uint64_t>(8);
  static constexpr Field<uint64_t> kNewSublink = Data<uint64_t>(16);
  static constexpr Field<FragmentDescriptor> kLinkState =
      Data<FragmentDescriptor>(24);
  static constexpr Field<uint64_t> kInboundSequenceLength = Data<uint64_t>(40);
  static constexpr FieldInfo kFields[] = {
      Describe(kSublink), Describe(kNewSublink), Describe(kLinkState),
      Describe(kInboundSequenceLength)};
  static NodeMessageBuilder Write() {
    NodeMessageBuilder message(kKind, kBlockSize);
    message.Set(kLinkState, FragmentDescriptor());
    return message;
  }
};
// The sequence length is the outbound one.
struct LocalPeerProxyStop : SublinkLengthLayout, Writes<LocalPeerProxyStop> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kLocalPeerProxyStop;
};
struct RouterFlush : SublinkLayout, Writes<RouterFlush> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRouterFlush;
};
struct MemoryRequest : Writes<MemoryRequest> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kMemoryRequest;
  static constexpr uint32_t kBlockSize = 16;
  static constexpr Field<uint32_t> kSize = Data<uint32_t>(8);
  static constexpr FieldInfo kFields[] = {Describe(kSize)};
};
struct MemoryGrant : Writes<MemoryGrant> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kMemoryGrant;
  static constexpr uint32_t kBlockSize = 16;
  static constexpr Field<uint32_t> kSize = Data<uint32_t>(8);
  static constexpr Field<uint32_t> kBuffer = DriverObject(12);
  static constexpr FieldInfo kFields[] = {Describe(kSize), Describe(kBuffer)};
};
// A message for another node passing through the broker: the node it goes
// to (in a request) or came from (in a delivery), the whole inner message
// and its driver objects.
struct RelayLayout {
  static constexpr uint32_t kBlockSize = 40;
  static constexpr Field<NodeName> kNode = Data<NodeName>(8);
  static constexpr Field<uint32_t> kMessage = Array(24, 1);
  static constexpr DriverObjectRange kDriverObjects{32};
  static constexpr FieldInfo kFields[] = {Describe(kNode), Describe(kMessage),
                                          Describe(kDriverObjects)};
};
struct RelayRequest : RelayLayout, Writes<RelayRequest> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRelayRequest;
};
struct RelayedDelivery : RelayLayout, Writes<RelayedDelivery> {
  static constexpr NodeMessageKind kKind = NodeMessageKind::kRelayedDelivery;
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

// A received message, checked before any field is read: the header and
// the driver-object table when it is parsed, the parameter block and every
// array a field points at when it is validated against its kind.
class NodeMessageReader {
 public:
  // Nothing when the header is unacceptable.
  static std::optional<NodeMessageReader> Parse(std::span<const uint8_t> bytes);
  // The same for a message as a transport delivered it, with its handles
  // and its envelope (0 for none), which the reader then owns: it reads a
  // copy of the bytes of its own, checks the driver-object table and has
  // the driver rebuild every object in it, and closes handles no object
  // claims, and an envelope nobody took, when it goes. Nothing, with the
  // handles, the objects and the envelope closed, when the header or the
  // table is unacceptable or an object cannot be rebuilt.
  static std::optional<NodeMessageReader> Parse(
      std::span<const uint8_t> bytes, std::span<const NexoDriverHandle> handles,
      const NexoDriver& driver, NexoDriverHandle transport,
      NexoDriverHandle envelope = 0);

  NodeMessageReader(NodeMessageReader&&) noexcept = default;
  NodeMessageReader& operator=(NodeMessageReader&&) noexcept = default;
  ~NodeMessageReader();

  uint8_t kind() const { return kind_; }
  uint64_t sequence_number() const {
    return ReadAbsolute<uint64_t>(kHeaderSequenceNumberOffset);
  }
  bool has_driver_objects() const {
    return ReadAbsolute<uint32_t>(kHeaderDriverObjectTableOffset) != 0;
  }
  // The parameter block's stored size: at least 8 when the block fits the
  // message, 0 when it does not (or the message has none).
  uint32_t block_size() const { return block_size_; }
  // Whether the fields up to `end` are present.
  bool HasFieldsUpTo(uint32_t end) const { return end <= block_size_; }

  // Field at `offset` from the start of the parameter block.
  template <typename T>
  T Read(uint32_t offset) const {
    return ReadAbsolute<T>(size_t{header_size_} + offset);
  }
  template <typename T>
  T Read(Field<T> field) const {
    return Read<T>(field.offset);
  }
  // The elements of the array whose offset the field at `field` holds; an
  // empty span for offset 0, nothing for an array outside the message.
  std::optional<std::span<const uint8_t>> ArrayAt(uint32_t field,
                                                  size_t element_size) const;
  // The same for a layout's array field, of the elements it names.
  std::optional<std::span<const uint8_t>> ArrayAt(Field<uint32_t> field) const {
    return ArrayAt(field.offset, field.array_element_size);
  }
  // The first element of a feature array, 0 when absent.
  std::optional<uint64_t> FeatureSetAt(uint32_t field) const;
  std::optional<uint64_t> FeatureSetAt(Field<uint32_t> field) const {
    return FeatureSetAt(field.offset);
  }

  // Whether the parameter block fits the message, holds the first of
  // `versions`, and every checked field of the versions it holds is sound:
  // arrays inside the message, enum values in range, and driver objects
  // that exist and are each named by one field at most. With no versions
  // only the block itself is checked.
  [[nodiscard]] bool ValidateParameters(
      std::span<const VersionMetadata> versions) const;

  size_t num_driver_objects() const {
    return outer_ ? outer_count_ : objects_.size();
  }
  // The object of table entry `index`, as the driver rebuilt it when the
  // message was parsed. Invalid for kNoDriverObject, an index outside the
  // table or an entry already taken; each entry is taken once.
  OwnedDriverObject TakeDriverObject(uint32_t index) const;

  // The message's bytes, header first.
  std::span<const uint8_t> bytes() const { return bytes_; }
  // The bytes moved out, for a parcel whose data came inline and which
  // keeps them as its storage (a reader that only views bytes of another
  // gives a copy). Nothing may be read from the reader afterwards.
  std::vector<uint8_t> TakeBuffer() const;
  // The driver object the transport handed over with the message; invalid
  // when it came with none or it was taken already.
  OwnedDriverObject TakeEnvelope() const { return std::move(envelope_); }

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
  // Inline, with a plain check: every field read of every received message
  // comes through here.
  void CopyOut(void* out, size_t offset, size_t size) const {
    // Callers read only fields they checked with HasFieldsUpTo, or the
    // message header itself.
    CHECK(offset <= bytes_.size() && size <= bytes_.size() - offset);
    memcpy(out, bytes_.data() + offset, size);
  }

  [[nodiscard]] bool ParseObjectTable(
      const NexoDriver& driver, NexoDriverHandle transport,
      std::span<const NexoDriverHandle> handles);
  // The serialised bytes of a table entry; nothing when its byte array
  // lies outside the message.
  std::optional<std::span<const uint8_t>> ObjectDataOf(
      const DriverObjectData& entry) const;
  // The object the driver rebuilds from `data` and `handles`; invalid, with
  // the handles closed, when it cannot.
  static OwnedDriverObject RebuildDriverObject(
      const NexoDriver& driver, NexoDriverHandle transport,
      std::span<const uint8_t> data, std::span<NexoDriverHandle> handles);

  // A view of `owned_bytes_`, or of bytes of the caller for a reader that
  // owns none; emptied when the buffer is taken.
  mutable std::span<const uint8_t> bytes_;
  mutable std::vector<uint8_t> owned_bytes_;
  uint8_t kind_ = 0;
  uint32_t header_size_ = kMessageHeaderSize;
  uint32_t block_size_ = 0;
  // Whether the block's stored size is a multiple of 8 within the message.
  bool block_fits_ = false;
  const NodeMessageReader* outer_ = nullptr;
  uint32_t outer_first_ = 0;
  uint32_t outer_count_ = 0;
  // The driver objects rebuilt from the table, in its order; taken ones
  // are emptied, the rest close with the reader.
  mutable std::vector<OwnedDriverObject> objects_;
  // The handles the transport delivered; those no entry claimed close
  // with the reader.
  std::vector<OwnedDriverObject> handles_;
  mutable OwnedDriverObject envelope_;
};

}  // namespace nexo

#endif  // NEXO_NODE_MESSAGE_H_
