/*
 * Turns fuzz input into work for the node and parcel code and fails through CHECK when a result is
 * wrong. Two entry points connect a broker and a normal node over a fake transport pair, inject
 * messages as if the peer had sent them, deliver all that follows and then drain and close
 * everything. The third drives a ParcelQueue beside a simple model and compares the two after
 * every step. Each call builds its own state, so the same bytes repeat the same operations.
 */
#include "nexo/fuzz_entry_points_for_testing.h"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/test/fuzz_input.h"
#include "nexo/api.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node_connector.h"
#include "nexo/node_message.h"
#include "nexo/parcel.h"
#include "nexo/parcel_queue.h"

namespace nexo::test {

namespace {

// A broker and a normal node over a fake transport pair, connected with
// two portals each.
struct ConnectedNodes {
  // The broker listens on to_broker and the normal node on to_normal, so injecting into to_broker
  // plays the normal node's part. Portals 0 and 1 belong to the broker, 2 and 3 to the normal
  // node. The final delivery lets the nodes finish connecting before any fuzzed message arrives.
  ConnectedNodes() {
    api.size = sizeof(api);
    CHECK_EQ(GetNexoAPI(&api), NEXO_RESULT_OK);
    CHECK_EQ(api.CreateNode(&FakeDriver(), 1, nullptr, &broker), 0u);
    CHECK_EQ(api.CreateNode(&FakeDriver(), 0, nullptr, &normal), 0u);
    std::tie(to_broker, to_normal) = hub.CreatePair();
    CHECK_EQ(api.ConnectNode(broker, to_broker, 2, 0, nullptr, portals), 0u);
    CHECK_EQ(api.ConnectNode(normal, to_normal, 2, kConnectToBroker, nullptr,
                             portals + 2),
             0u);
    hub.DeliverAll();
  }

  // Reads out up to `parcels` parcels of each portal, so that parcels and
  // their objects go too, then closes the portals and both nodes.
  void DrainAndClose(int parcels) {
    for (NexoHandle portal : portals) {
      for (int n = 0; n < parcels; ++n) {
        NexoHandle parcel = 0;
        // The first failed get ends this portal's turn, so the count is an upper limit. Closing
        // each parcel also lets go of what it still carries.
        if (api.Get(portal, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                    &parcel) != NEXO_RESULT_OK) {
          break;
        }
        if (parcel) api.Close(parcel, 0, nullptr);
      }
      api.Close(portal, 0, nullptr);
    }
    api.Close(broker, 0, nullptr);
    api.Close(normal, 0, nullptr);
    // Closing makes the nodes send each other more messages; delivering them here lets both sides
    // finish while the hub still exists.
    hub.DeliverAll();
  }

  NexoAPI api{};
  FakeTransportHub hub;
  NexoHandle broker = 0, normal = 0;
  NexoDriverHandle to_broker = 0, to_normal = 0;
  NexoHandle portals[4] = {};
};

}  // namespace

void FuzzAcceptRawMessage(const uint8_t* data, size_t size) {
  if (!size) return;
  ConnectedNodes nodes;
  FakeTransportHub& hub = nodes.hub;
  std::vector<std::unique_ptr<FakeDriverObject>> strays;
  std::vector<NexoDriverHandle> handles;
  // The first byte steers the run and the rest is the message. Bit 0 picks the receiving end and
  // bits 1 and 2 the number of handles: 0x05 injects into the broker with 2 handles. The stray
  // objects belong to this function, so closing their handles only counts and the vector frees
  // them.
  for (int i = 0; i < ((data[0] >> 1) & 3); ++i) {
    strays.push_back(std::make_unique<FakeDriverObject>());
    handles.push_back(strays.back()->handle());
  }
  // A refused injection is one of the outcomes the input may reach; only
  // what follows it matters here.
  (void)hub.InjectWithHandles(data[0] & 1 ? nodes.to_broker : nodes.to_normal,
                              std::span<const uint8_t>(data + 1, size - 1),
                              std::move(handles));
  hub.DeliverAll();
  nodes.DrainAndClose(4);
}

namespace {

using base::test::FuzzInput;

// A 64-bit number at its edges: small, all ones, or any.
uint64_t EdgeU64(FuzzInput& input) {
  // Half of the cases give 0 to 3, which are likely to name a real sublink or an early sequence
  // number; the others reach overflow and range checks.
  switch (input.Pick(6)) {
    case 0:
    case 1:
    case 2:
      return input.Pick(4);
    case 3:
      return ~uint64_t{0};
    case 4:
      return uint64_t{input.U32()} << 32 | input.U32();
    default:
      return input.U32();
  }
}

uint32_t EdgeU32(FuzzInput& input) {
  switch (input.Pick(5)) {
    case 0:
    case 1:
      return static_cast<uint32_t>(input.Pick(4));
    case 2:
      return 0xFFFFFFFF;
    case 3:
      // Gives 0x7FFFFFFF to 0x80000001, the values on both sides of the signed 32-bit limit.
      return 0x7FFFFFFF + static_cast<uint32_t>(input.Pick(3));
    default:
      return input.U32();
  }
}

// A parcel delivery with every field from the input.
NodeMessageBuilder ParcelDelivery(FuzzInput& input) {
  using Layout = node_messages::ParcelMessage;
  NodeMessageBuilder message = Layout::Write();
  message.Set(Layout::kSublink, EdgeU64(input));
  message.Set(Layout::kSequenceNumber, EdgeU64(input));
  message.Set(Layout::kSubparcelIndex, EdgeU32(input));
  message.Set(Layout::kNumSubparcels, EdgeU32(input));
  // The fragment is optional. Its buffer id is 0 to 2, and offset and size are each either
  // aligned, in steps of 64 and 8, or an edge value, so some descriptors look plausible and others
  // point far outside a buffer.
  if (input.Flag()) {
    FragmentDescriptor where;
    where.buffer_id = input.Pick(3);
    where.offset = input.Flag() ? 64 * input.U16() : EdgeU32(input);
    where.size = input.Flag() ? 8 * input.Pick(32) : EdgeU32(input);
    message.Set(Layout::kDataFragment, where);
  }
  const std::string_view bytes = input.Bytes(input.UpTo(24));
  message.Set(Layout::kInlineData,
              message.AppendBytes(std::span<const uint8_t>(
                  reinterpret_cast<const uint8_t*>(bytes.data()),
                  bytes.size())));
  // The number of types is drawn apart from the number of driver objects below, so the two may
  // disagree and the receiver has to notice.
  if (input.Flag()) {
    std::vector<uint32_t> types;
    for (size_t n = input.UpTo(4); n > 0; --n)
      types.push_back(input.Flag() ? static_cast<uint32_t>(input.Pick(5))
                                   : EdgeU32(input));
    message.Set(Layout::kHandleTypes,
                message.AppendElements(types.data(), 4, types.size()));
  }
  if (input.Flag()) {
    // Route records: 96 bytes each.
    std::vector<uint8_t> routes(96 * input.UpTo(2));
    // Each byte has its own flag for zero, so records come out partly zero instead of pure noise,
    // up to two of them.
    for (uint8_t& b : routes) b = input.Flag() ? 0 : input.Byte();
    message.Set(Layout::kNewRoutes,
                message.AppendElements(routes.data(), 96, routes.size() / 96));
  }
  // These are real regions, so the receiver has actual objects to take over or close. Each one
  // passes to the message through its OwnedDriverObject.
  const size_t objects = input.UpTo(3);
  for (size_t i = 0; i < objects; ++i) {
    NexoDriverHandle region = 0;
    CHECK_EQ(FakeDriver().AllocateSharedMemory(64, 0, nullptr, &region), 0u);
    message.AppendDriverObject(OwnedDriverObject(&FakeDriver(), region));
  }
  // The true range is first 0 and count equal to the objects attached. Either may be replaced by
  // an edge value, giving ranges that start or end past the attached objects.
  message.Set(Layout::kDriverObjects.first,
              input.Flag() ? 0u : EdgeU32(input));
  message.Set(Layout::kDriverObjects.count,
              input.Flag() ? static_cast<uint32_t>(objects) : EdgeU32(input));
  return message;
}

}  // namespace

void FuzzParcelDeliveries(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  ConnectedNodes nodes;
  const NexoAPI& api = nodes.api;
  FakeTransportHub& hub = nodes.hub;
  const NexoDriverHandle to_broker = nodes.to_broker;
  const NexoDriverHandle to_normal = nodes.to_normal;
  NexoHandle* const portals = nodes.portals;
  // At most 48 messages or portal calls, fewer when the input runs out, which bounds the time of
  // one run.
  for (int step = 0; step < 48 && !input.empty(); ++step) {
    const NexoDriverHandle to = input.Flag() ? to_broker : to_normal;
    // Only a starting value: each case that goes on to the injection replaces it, and the default
    // case never sends it.
    NodeMessageBuilder message(NodeMessageKind::kRouteLoss, 16);
    switch (input.Pick(8)) {
      case 0:
      case 1:
      case 2:
        message = ParcelDelivery(input);
        break;
      // Objects that travel apart from their parcel. Sublink and sequence number are drawn as for
      // a parcel delivery, so small values can make the two meet. Here the range always starts at
      // 0 and only its count may be wrong.
      case 3: {
        using Layout = node_messages::ParcelObjects;
        message = Layout::Write();
        message.Set(Layout::kSublink, EdgeU64(input));
        message.Set(Layout::kSequenceNumber, EdgeU64(input));
        const size_t objects = input.UpTo(2);
        for (size_t i = 0; i < objects; ++i) {
          NexoDriverHandle region = 0;
          CHECK_EQ(FakeDriver().AllocateSharedMemory(64, 0, nullptr, &region),
                   0u);
          message.AppendDriverObject(OwnedDriverObject(&FakeDriver(), region));
        }
        message.Set(Layout::kDriverObjects.first, 0u);
        message.Set(Layout::kDriverObjects.count,
                    input.Flag() ? static_cast<uint32_t>(objects)
                                 : EdgeU32(input));
        break;
      }
      case 4: {
        using Layout = node_messages::RouteClosure;
        message = Layout::Write();
        message.Set(Layout::kSublink, EdgeU64(input));
        message.Set(Layout::kSequenceLength, EdgeU64(input));
        break;
      }
      case 5: {
        using Layout = node_messages::RouteLoss;
        message = Layout::Write();
        message.Set(Layout::kSublink, EdgeU64(input));
        break;
      }
      case 6: {
        using Layout = node_messages::RouterFlush;
        message = Layout::Write();
        message.Set(Layout::kSublink, EdgeU64(input));
        break;
      }
      default: {
        // A put or a get on one of the four portals, and what the nodes
        // send each other then.
        const NexoHandle portal = portals[input.Pick(4)];
        if (input.Flag()) {
          const std::string_view bytes = input.Bytes(input.UpTo(16));
          (void)api.Put(portal, bytes.data(), bytes.size(), nullptr, 0, 0,
                        nullptr);
        } else {
          NexoHandle parcel = 0;
          if (api.Get(portal, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                      &parcel) == NEXO_RESULT_OK &&
              parcel) {
            api.Close(parcel, 0, nullptr);
          }
        }
        hub.DeliverAll();
        // Nothing was built to inject, so the step ends here.
        continue;
      }
    }
    // Finalize fills this with the handles that travel beside the bytes; the injection then takes
    // them over and closes them itself if the transport is no longer active.
    std::vector<NexoDriverHandle> handles;
    // A transport that refuses an object keeps it attached; either way the
    // message goes out with what was serialised.
    if (!message.Finalize(FakeDriver(), to, handles)) continue;
    // A refused injection is one of the outcomes a peer may reach; only
    // what follows it matters here.
    (void)hub.InjectWithHandles(to, message.bytes(), std::move(handles));
    // Replies and their effects are settled before the next step, so each forged message meets
    // nodes at rest.
    hub.DeliverAll();
  }
  nodes.DrainAndClose(8);
}

void FuzzParcelQueue(const uint8_t* data, size_t size) {
  ParcelQueue queue;
  // The model: the parcels present by sequence number, the next to pop
  // and the final length once fixed.
  std::map<uint64_t, size_t> present;
  uint64_t base = 0;
  std::optional<uint64_t> final_length;
  // Each step takes two bytes, an operation and its argument; a single byte left at the end is
  // ignored.
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t op = data[i] % 4;
    const uint8_t arg = data[i + 1];
    switch (op) {
      case 0: {
        // Never below the next number to pop, but up to 63 ahead, so gaps and duplicates both
        // occur. With base 2 and argument 67 this pushes number 5 with 4 bytes of data.
        const uint64_t n = base + arg % 64;
        auto parcel = std::make_unique<Parcel>();
        parcel->AllocateData(arg % 7);
        parcel->SetDataSize(arg % 7);
        // The queue must refuse a number it already holds and, once the length is fixed, a number
        // at or past the end.
        const bool expected =
            !present.count(n) && (!final_length || n < *final_length);
        CHECK_EQ(queue.Push(n, std::move(parcel)), expected);
        if (expected) present[n] = arg % 7;
        break;
      }
      case 1: {
        std::unique_ptr<Parcel> parcel;
        // Only the parcel at the head can be popped; later ones wait behind a gap however many
        // there are.
        const bool expected = present.count(base) > 0;
        CHECK_EQ(queue.Pop(parcel), expected);
        if (expected) {
          CHECK_EQ(parcel->data_size(), present[base]);
          present.erase(base);
          ++base;
        }
        break;
      }
      case 2: {
        const uint64_t length = base + arg % 64;
        // A length may not cut off a parcel already present. With base 3 and parcels 3 and 5 the
        // lowest length accepted is 6. Once fixed, the length cannot be set again, not even to the
        // same value.
        uint64_t highest = base;
        if (!present.empty()) highest = present.rbegin()->first + 1;
        const bool expected = !final_length && length >= highest;
        CHECK_EQ(queue.SetFinalSequenceLength(length), expected);
        if (expected) final_length = length;
        break;
      }
      case 3:
        // Only one argument in eight ends the sequence, since little can happen to the queue
        // afterwards; the others leave it alone and just repeat the checks below.
        if (arg % 8 == 0) {
          queue.ForceTerminateSequence();
          // The run ready at the head stays; the sequence ends after it.
          uint64_t end = base;
          while (present.count(end)) ++end;
          // With base 4 and parcels 4, 5 and 7 the end is 6: parcel 7 is dropped and the length
          // becomes 6, replacing a longer one fixed earlier.
          present.erase(present.lower_bound(end), present.end());
          final_length = end;
          CHECK(queue.final_sequence_length() == final_length);
        }
        break;
    }
    // Runs and bytes agree with the model after every step.
    uint64_t run = 0;
    size_t bytes = 0;
    // Counts from the head up to the first gap. With base 4 and parcels 4, 5 and 7 the run is 2
    // and the bytes are those of 4 and 5 alone.
    for (auto it = present.find(base);
         it != present.end() && it->first == base + run; ++it) {
      ++run;
      bytes += it->second;
    }
    CHECK_EQ(queue.available_parcels(), run);
    CHECK_EQ(queue.available_bytes(), bytes);
    CHECK_EQ(queue.current_sequence_number(), base);
  }
}

}  // namespace nexo::test
