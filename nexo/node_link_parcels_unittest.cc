// Parcels over a node link: their order, their bytes in link memory or
// inline, the objects and subparcels they carry, and the parcels that
// arrive before their sublink or their objects.

#include "nexo/node_link.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/block_allocator.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/node_connector.h"
#include "nexo/node_message.h"
#include "nexo/remote_router_link.h"
#include "nexo/router.h"
#include "nexo/two_node_fixture_for_testing.h"

namespace nexo {
namespace {

TEST_F(TwoNodeTest, ParcelsCrossInOrderBothWays) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(PutText(a, "a" + std::to_string(i)), 0u);
    ASSERT_EQ(PutText(b, "b" + std::to_string(i)), 0u);
  }
  hub_.DeliverAll();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(GetText(b), "a" + std::to_string(i));
    ASSERT_EQ(GetText(a), "b" + std::to_string(i));
  }
  NexoResult result;
  GetText(a, &result);
  EXPECT_EQ(result, NEXO_RESULT_UNAVAILABLE);
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

// A parcel whose bytes came inline keeps the received message's buffer as
// its storage instead of a copy of the bytes, and keeps the envelope the
// transport handed over with the message until the parcel goes.
TEST_F(TwoNodeTest, InlineParcelsKeepTheMessageBufferAndTheEnvelope) {
  Connect();
  const std::vector<uint8_t> message = Delivery(0, 0, 0, 1);
  FakeDriverObject envelope;
  ASSERT_EQ(hub_.InjectWithHandles(normal_transport_, message, {},
                                   envelope.handle()),
            0u);
  NexoHandle parcel_handle = 0;
  ASSERT_EQ(api_.Get(normal_portals_[0], 1, nullptr, nullptr, nullptr,
                     nullptr, nullptr, &parcel_handle),
            0u);
  auto* object =
      static_cast<ParcelObject*>(APIObject::FromHandle(parcel_handle));
  ASSERT_NE(object->parcel(), nullptr);
  const Parcel& parcel = *object->parcel();
  EXPECT_EQ(std::string(parcel.data_view().begin(), parcel.data_view().end()),
            "z");
  const std::span<const uint8_t> storage = parcel.heap_storage();
  EXPECT_EQ(std::vector<uint8_t>(storage.begin(), storage.end()), message);
  EXPECT_EQ(parcel.envelope().handle(), envelope.handle());
  EXPECT_EQ(envelope.closes, 0);
  ASSERT_EQ(api_.Close(parcel_handle, 0, nullptr), 0u);
  EXPECT_EQ(envelope.closes, 1);

  // A message no parcel comes of closes its envelope at once.
  FakeDriverObject unused;
  NodeMessageBuilder loss(NodeMessageKind::kRouteLoss, 16);
  loss.Set<uint64_t>(8, 77);
  EXPECT_EQ(hub_.InjectWithHandles(normal_transport_, loss.bytes(), {},
                                   unused.handle()),
            0u);
  EXPECT_EQ(unused.closes, 1);
}

// Parcels put before the handshake completes wait in the router and go
// once the link exists.
TEST_F(TwoNodeTest, ParcelsPutBeforeTheHandshakeArrive) {
  broker_portals_.resize(1);
  normal_portals_.resize(1);
  ASSERT_EQ(api_.ConnectNode(normal_, normal_transport_, 1, kConnectToBroker,
                             nullptr, normal_portals_.data()),
            0u);
  open_.push_back(normal_portals_[0]);
  ASSERT_EQ(PutText(normal_portals_[0], "early"), 0u);
  ASSERT_EQ(api_.ConnectNode(broker_, broker_transport_, 1, 0, nullptr,
                             broker_portals_.data()),
            0u);
  open_.push_back(broker_portals_[0]);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(broker_portals_[0]), "early");
}

TEST_F(TwoNodeTest, ClosureCrossesAfterTheLastParcel) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  ASSERT_EQ(PutText(a, "last words"), 0u);
  ASSERT_EQ(api_.Close(a, 0, nullptr), 0u);
  open_.erase(open_.begin());
  hub_.DeliverAll();
  EXPECT_EQ(StatusFlags(b), NEXO_PORTAL_STATUS_PEER_CLOSED);
  EXPECT_EQ(GetText(b), "last words");
  EXPECT_EQ(StatusFlags(b),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(PutText(b, "nobody"), NEXO_RESULT_NOT_FOUND);
  hub_.DeliverAll();
  // Both ends let go of the sublink.
  EXPECT_EQ(BrokerSideLink()->num_sublinks_for_testing(), 0u);
  EXPECT_EQ(NodeOf(normal_).GetBrokerLink()->num_sublinks_for_testing(), 0u);
}

// An object that cannot travel to the other node takes the whole route
// down rather than leaving a hole in its sequence.
TEST_F(TwoNodeTest, UntransferableObjectDisconnectsTheRoute) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  ASSERT_EQ(PutText(a, "before"), 0u);
  FakeDriverObject object;
  object.serializable = false;
  NexoBoxContents contents{};
  contents.size = sizeof(contents);
  contents.type = NEXO_BOX_TYPE_DRIVER_OBJECT;
  contents.object = object.handle();
  NexoHandle box;
  ASSERT_EQ(api_.Box(broker_, &contents, 0, nullptr, &box), 0u);
  // Boxes whose objects cannot travel at all are refused by the put.
  EXPECT_EQ(api_.Put(a, "x", 1, &box, 1, 0, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  // One the transport cannot carry, though it could travel elsewhere,
  // ends the route: a gap in the sequence would stall it for ever.
  object.serializable = true;
  object.transport_refuses = true;
  ASSERT_EQ(api_.Put(a, "x", 1, &box, 1, 0, nullptr), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(b), "before");
  EXPECT_EQ(StatusFlags(b),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(StatusFlags(a),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  // The object that could not travel was closed with its parcel.
  EXPECT_EQ(object.closes, 1);
}

TEST_F(TwoNodeTest, BoxedDriverObjectsCrossToTheOtherNode) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  FakeDriverObject object;
  DriverMemory memory(NewRegion(4096));
  DriverMemoryMapping mapping = memory.Map();
  memcpy(mapping.address(), "in the region", 14);
  NexoHandle boxes[2];
  for (auto [i, handle] : {std::pair<int, NexoDriverHandle>{0, object.handle()},
                           {1, memory.TakeDriverObject().release()}}) {
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    contents.type = NEXO_BOX_TYPE_DRIVER_OBJECT;
    contents.object = handle;
    ASSERT_EQ(api_.Box(broker_, &contents, 0, nullptr, &boxes[i]), 0u);
  }
  auto [c, d] = std::pair<NexoHandle, NexoHandle>{};
  ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &c, &d), 0u);
  const NexoHandle attached[3] = {boxes[0], c, boxes[1]};
  ASSERT_EQ(api_.Put(a, "three", 5, attached, 3, 0, nullptr), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);
  char text[8];
  size_t size = sizeof(text);
  NexoHandle received[3] = {};
  size_t num_received = 3;
  ASSERT_EQ(
      api_.Get(b, 0, nullptr, text, &size, received, &num_received, nullptr),
      0u);
  ASSERT_EQ(num_received, 3u);
  EXPECT_EQ(std::string(text, size), "three");
  NexoBoxContents out{};
  out.size = sizeof(out);
  ASSERT_EQ(api_.Unbox(received[0], 0, nullptr, &out), 0u);
  EXPECT_EQ(out.type, NEXO_BOX_TYPE_DRIVER_OBJECT);
  EXPECT_EQ(out.object, object.handle());
  // The portal between them crossed too and still reaches its peer.
  ASSERT_EQ(PutText(d, "through c"), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(received[1]), "through c");
  ASSERT_EQ(api_.Unbox(received[2], 0, nullptr, &out), 0u);
  DriverMemory arrived(OwnedDriverObject(&FakeDriver(), out.object));
  ASSERT_EQ(arrived.size(), 4096u);
  DriverMemoryMapping seen = arrived.Map();
  EXPECT_STREQ(static_cast<const char*>(seen.address()), "in the region");
  EXPECT_EQ(object.closes, 0);
  // Unboxing took the boxes.
  for (NexoHandle h : {received[1], d}) api_.Close(h, 0, nullptr);
}

// An application object of the test: what its serializer writes, and how
// often it was asked and destroyed.
struct TestObject {
  std::string bytes;
  std::vector<NexoHandle> handles;
  NexoResult refusal = NEXO_RESULT_OK;
  int serializations = 0;
  int destructions = 0;
};

NexoResult SerializeTestObject(uintptr_t value, uint32_t, const void*,
                               void* data, size_t* num_bytes,
                               NexoHandle* handles, size_t* num_handles) {
  auto* object = reinterpret_cast<TestObject*>(value);
  // The query whether the object can be serialised at all.
  if (!num_bytes || !num_handles) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  ++object->serializations;
  if (object->refusal != NEXO_RESULT_OK) return object->refusal;
  if (object->bytes.empty() && object->handles.empty()) return NEXO_RESULT_OK;
  if (*num_bytes < object->bytes.size() ||
      *num_handles < object->handles.size()) {
    *num_bytes = object->bytes.size();
    *num_handles = object->handles.size();
    return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  memcpy(data, object->bytes.data(), object->bytes.size());
  std::copy(object->handles.begin(), object->handles.end(), handles);
  *num_bytes = object->bytes.size();
  *num_handles = object->handles.size();
  object->handles.clear();
  return NEXO_RESULT_OK;
}

void DestroyTestObject(uintptr_t value, uint32_t, const void*) {
  ++reinterpret_cast<TestObject*>(value)->destructions;
}

// The subparcel index and count of a queued parcel message.
std::pair<uint32_t, uint32_t> SubparcelOf(const std::vector<uint8_t>& bytes) {
  uint32_t index = 0, count = 0;
  memcpy(&index, bytes.data() + 24 + 24, sizeof(index));
  memcpy(&count, bytes.data() + 24 + 28, sizeof(count));
  return {index, count};
}

// The parcel held by a received subparcel box: its bytes and objects.
struct Unpacked {
  std::string bytes;
  std::vector<NexoHandle> handles;
  NexoHandle parcel = 0;
};

// Boxed application objects cross to another node as subparcels of the
// parcel they ride in, sent before it; the receiver gets boxes that hold
// what the serializers wrote, objects included, and the originals are
// destroyed once sent. A received subparcel box travels on the same way,
// and a parcel from another node can be rejected, which reports its sender.
TEST_F(TwoNodeTest, ApplicationObjectsCrossAsSubparcels) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  auto box = [&](TestObject& object) {
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    contents.type = NEXO_BOX_TYPE_APPLICATION_OBJECT;
    contents.object = reinterpret_cast<uintptr_t>(&object);
    contents.serializer = &SerializeTestObject;
    contents.destructor = &DestroyTestObject;
    NexoHandle handle = 0;
    EXPECT_EQ(api_.Box(broker_, &contents, 0, nullptr, &handle), 0u);
    return handle;
  };
  auto unpack = [&](NexoHandle subparcel_box) {
    Unpacked out;
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    EXPECT_EQ(api_.Unbox(subparcel_box, 0, nullptr, &contents), 0u);
    EXPECT_EQ(contents.type, NEXO_BOX_TYPE_SUBPARCEL);
    out.parcel = contents.object;
    char text[64];
    size_t size = sizeof(text);
    NexoHandle handles[4];
    size_t num_handles = 4;
    EXPECT_EQ(api_.Get(out.parcel, 0, nullptr, text, &size, handles,
                       &num_handles, nullptr),
              0u);
    out.bytes.assign(text, size);
    out.handles.assign(handles, handles + num_handles);
    return out;
  };
  NexoHandle c, d;
  ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &c, &d), 0u);
  FakeDriverObject driver_object;
  NexoBoxContents boxed{};
  boxed.size = sizeof(boxed);
  boxed.type = NEXO_BOX_TYPE_DRIVER_OBJECT;
  boxed.object = driver_object.handle();
  NexoHandle driver_box = 0;
  ASSERT_EQ(api_.Box(broker_, &boxed, 0, nullptr, &driver_box), 0u);
  TestObject full{"serialised state", {c, driver_box}};
  TestObject empty;
  const NexoHandle attached[2] = {box(full), box(empty)};
  ASSERT_EQ(api_.Put(a, "main", 4, attached, 2, 0, nullptr), 0u);
  // Both subparcels go first, then the main parcel, all of one count.
  std::vector<std::pair<uint32_t, uint32_t>> sent;
  for (const std::vector<uint8_t>& bytes :
       hub_.QueuedMessages(normal_transport_)) {
    if (bytes[2] == static_cast<uint8_t>(NodeMessageKind::kParcelMessage)) {
      sent.push_back(SubparcelOf(bytes));
    }
  }
  EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, uint32_t>>{
                      {1, 3}, {2, 3}, {0, 3}}));
  EXPECT_EQ(full.destructions, 1);
  EXPECT_EQ(empty.destructions, 1);
  // An object that serialises to nothing needs no second call.
  EXPECT_EQ(empty.serializations, 1);
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);

  char text[8];
  size_t size = sizeof(text);
  NexoHandle received[2] = {};
  size_t num_received = 2;
  ASSERT_EQ(
      api_.Get(b, 0, nullptr, text, &size, received, &num_received, nullptr),
      0u);
  ASSERT_EQ(num_received, 2u);
  EXPECT_EQ(std::string(text, size), "main");
  // The second box is sent on, back to the first node, before it is read.
  ASSERT_EQ(api_.Put(b, "again", 5, &received[1], 1, 0, nullptr), 0u);
  Unpacked first = unpack(received[0]);
  EXPECT_EQ(first.bytes, "serialised state");
  ASSERT_EQ(first.handles.size(), 2u);
  // The portal inside still reaches its peer; the driver object arrived.
  ASSERT_EQ(PutText(d, "to the moved portal"), 0u);
  hub_.DeliverAll();
  EXPECT_EQ(GetText(first.handles[0]), "to the moved portal");
  NexoBoxContents inner{};
  inner.size = sizeof(inner);
  ASSERT_EQ(api_.Unbox(first.handles[1], 0, nullptr, &inner), 0u);
  EXPECT_EQ(inner.object, driver_object.handle());
  // A parcel from another node may be rejected: the link's transport
  // hears of it. One made in this node has no one to blame.
  EXPECT_EQ(api_.Reject(first.parcel, 77, 0, nullptr), 0u);
  EXPECT_EQ(
      reinterpret_cast<FakeTransport*>(normal_transport_)->bad_activity_reports,
      std::vector<uintptr_t>{77});

  size = sizeof(text);
  num_received = 1;
  NexoHandle back = 0;
  ASSERT_EQ(api_.Get(a, 0, nullptr, text, &size, &back, &num_received, nullptr),
            0u);
  EXPECT_EQ(std::string(text, size), "again");
  Unpacked second = unpack(back);
  EXPECT_EQ(second.bytes, "");
  EXPECT_TRUE(second.handles.empty());
  NexoHandle e, f, local = 0;
  ASSERT_EQ(api_.OpenPortals(broker_, 0, nullptr, &e, &f), 0u);
  ASSERT_EQ(PutText(e, "local"), 0u);
  size = sizeof(text);
  num_received = 0;
  ASSERT_EQ(
      api_.Get(f, 0, nullptr, text, &size, nullptr, &num_received, &local), 0u);
  EXPECT_EQ(api_.Reject(local, 1, 0, nullptr), NEXO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(driver_object.closes, 0);
  for (NexoHandle h :
       {first.parcel, second.parcel, first.handles[0], d, e, f, local}) {
    api_.Close(h, 0, nullptr);
  }
}

// An application object that cannot cross ends the route (a gap in its
// sequence would stall it): one whose serializer refuses, and one whose
// serialised form holds another application object, which would have to
// be split off in turn. Each object is destroyed once.
TEST_F(TwoNodeTest, AnObjectThatCannotCrossEndsTheRoute) {
  Connect(2, 2);
  auto box = [&](TestObject& object) {
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    contents.type = NEXO_BOX_TYPE_APPLICATION_OBJECT;
    contents.object = reinterpret_cast<uintptr_t>(&object);
    contents.serializer = &SerializeTestObject;
    contents.destructor = &DestroyTestObject;
    NexoHandle handle = 0;
    EXPECT_EQ(api_.Box(broker_, &contents, 0, nullptr, &handle), 0u);
    return handle;
  };
  TestObject refusing{"state", {}, NEXO_RESULT_INVALID_ARGUMENT};
  TestObject inner{"inner", {}};
  TestObject nesting{"outer", {box(inner)}};
  struct Case {
    const char* what;
    TestObject& object;
    int serializations;
  } cases[] = {
      {"a serializer that refuses", refusing, 1},
      // Asked for its size, then written.
      {"a serialised object holding another", nesting, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const NexoHandle a = broker_portals_[i];
    const NexoHandle b = normal_portals_[i];
    ASSERT_EQ(PutText(a, "before"), 0u);
    NexoHandle handle = box(cases[i].object);
    ASSERT_EQ(api_.Put(a, "x", 1, &handle, 1, 0, nullptr), 0u);
    hub_.DeliverAll();
    EXPECT_EQ(cases[i].object.serializations, cases[i].serializations);
    EXPECT_EQ(cases[i].object.destructions, 1);
    EXPECT_EQ(GetText(b), "before");
    EXPECT_EQ(StatusFlags(b),
              NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  }
  EXPECT_EQ(inner.destructions, 1);
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

// Deliveries in both directions interleaved at random keep each
// direction's order.
TEST_F(TwoNodeTest, RandomInterleavingsKeepOrder) {
  Connect(2, 2);
  std::mt19937 random(1234);
  std::vector<int> received(4, 0);
  int sent = 0;
  for (int step = 0; step < 4000; ++step) {
    if (random() % 2 && sent < 2000) {
      const size_t i = random() % 2;
      ASSERT_EQ(PutText(broker_portals_[i], std::to_string(sent / 4)), 0u);
      ASSERT_EQ(PutText(normal_portals_[i], std::to_string(sent / 4)), 0u);
      ++sent;
    }
    const size_t pending = hub_.num_transports_with_messages();
    if (pending) {
      EXPECT_TRUE(hub_.DeliverOneTo(random() % pending));
    }
  }
  hub_.DeliverAll();
  std::vector<int> last(4, -1);
  const NexoHandle readers[] = {normal_portals_[0], normal_portals_[1],
                                broker_portals_[0], broker_portals_[1]};
  for (size_t r = 0; r < 4; ++r) {
    for (NexoResult result = 0;;) {
      const std::string text = GetText(readers[r], &result);
      if (result) break;
      const int n = std::stoi(text);
      ASSERT_GE(n, last[r]);
      last[r] = n;
      ++received[r];
    }
  }
  EXPECT_EQ(received[0] + received[1], sent);
  EXPECT_EQ(received[2] + received[3], sent);
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

// Deliveries on an IO thread race with puts and gets on two others.
TEST_F(TwoNodeTest, DeliveryOnAnotherThreadKeepsOrder) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  constexpr int kCount = 1000;
  std::atomic<bool> stop{false};
  std::thread io([&] {
    while (!stop.load()) hub_.DeliverAll();
  });
  std::thread writer([&] {
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(PutText(a, std::to_string(i)), 0u);
    }
  });
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(PutText(b, std::to_string(i)), 0u);
  }
  for (int expected = 0; expected < kCount;) {
    NexoResult result;
    const std::string text = GetText(b, &result);
    if (result == NEXO_RESULT_UNAVAILABLE) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(result, 0u);
    ASSERT_EQ(text, std::to_string(expected++));
  }
  writer.join();
  stop.store(true);
  io.join();
  hub_.DeliverAll();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(GetText(a), std::to_string(i));
  EXPECT_EQ(hub_.num_rejected(), 0u);
}

TEST_F(TwoNodeTest, UnreadBoundHoldsAcrossNodes) {
  Router::ScopedMaxUnreadParcelsForTesting limit(1000);
  Connect();
  const NexoHandle sender = normal_portals_[0];
  const NexoHandle receiver = broker_portals_[0];
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(PutText(sender, std::to_string(i)), NEXO_RESULT_OK) << i;
  }
  // Nothing was read on the other node yet, delivered or not.
  EXPECT_EQ(PutText(sender, "late"), NEXO_RESULT_RESOURCE_EXHAUSTED);
  hub_.DeliverAll();
  EXPECT_EQ(PutText(sender, "late"), NEXO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(GetText(receiver), "0");
  // One read there makes room for exactly one more here.
  EXPECT_EQ(PutText(sender, "1000"), NEXO_RESULT_OK);
  EXPECT_EQ(PutText(sender, "late"), NEXO_RESULT_RESOURCE_EXHAUSTED);
  // The closure always fits.
  EXPECT_EQ(api_.Close(sender, 0, nullptr), NEXO_RESULT_OK);
  open_.erase(std::find(open_.begin(), open_.end(), sender));
  hub_.DeliverAll();
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_EQ(GetText(receiver), std::to_string(i));
  }
  EXPECT_EQ(StatusFlags(receiver),
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
}

TEST_F(TwoNodeTest, ParcelBytesCrossInLinkMemoryOrInline) {
  Connect();
  const NexoHandle a = broker_portals_[0];
  const NexoHandle b = normal_portals_[0];
  auto text_of = [](int i) {
    // Sizes from empty to past the largest block of the primary buffer.
    const size_t sizes[] = {0, 1, 56, 57, 500, 4088, 4089, 20000};
    std::string text(sizes[i % 8], 'x');
    for (size_t k = 0; k < text.size(); ++k) text[k] = 'a' + (i + k) % 26;
    return text;
  };
  auto get = [&](NexoHandle portal) {
    std::string text(32768, '\0');
    size_t size = text.size();
    size_t num_handles = 0;
    EXPECT_EQ(api_.Get(portal, 0, nullptr, text.data(), &size, nullptr,
                       &num_handles, nullptr),
              0u);
    text.resize(size);
    return text;
  };
  // Up to 4088 bytes fit a block of the primary buffer with the count
  // before them; the message then carries only the descriptor.
  ASSERT_EQ(PutText(a, text_of(5)), 0u);
  ASSERT_EQ(PutText(a, text_of(6)), 0u);
  // The second had no 8 KiB block yet: it went inline, after the new
  // buffer that running out asked for was announced.
  std::vector<size_t> sizes = hub_.QueuedMessageSizes(normal_transport_);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_LT(sizes[0], 128u);
  EXPECT_LT(sizes[1], 128u);
  EXPECT_GT(sizes[2], 4089u);
  hub_.DeliverAll();
  EXPECT_EQ(get(b), text_of(5));
  EXPECT_EQ(get(b), text_of(6));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(PutText(a, text_of(i)), 0u) << i;
    ASSERT_EQ(PutText(b, text_of(i + 1)), 0u) << i;
    if (i % 100 == 99) hub_.DeliverAll();
  }
  hub_.DeliverAll();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(get(b), text_of(i)) << i;
    ASSERT_EQ(get(a), text_of(i + 1)) << i;
  }
  EXPECT_EQ(hub_.num_rejected(), 0u);
  // Every fragment went back once read: all 64-byte blocks can be taken.
  std::vector<FragmentRef> taken =
      ExhaustLinkStates(BrokerSideLink()->memory());
  EXPECT_GE(taken.size(), 94976u / 64 - 1);
}

TEST_F(TwoNodeTest, ParcelFragmentsAreCheckedAndMayWaitForTheirBuffer) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  NodeLinkMemory& memory = link->memory();
  auto delivery = [](uint64_t sequence, FragmentDescriptor where) {
    NodeMessageBuilder message(NodeMessageKind::kParcelMessage, 72);
    message.Set<uint64_t>(16, sequence);
    message.Set<uint32_t>(28, 1);
    message.Set(32, where);
    return message.bytes();
  };
  // A fragment of a buffer not announced yet waits for it.
  EXPECT_EQ(hub_.Inject(normal_transport_, delivery(0, {55, 64, 128})), 0u);
  std::string text = GetText(normal_portals_[0]);
  EXPECT_EQ(text, "");
  DriverMemory region(NewRegion(4096));
  DriverMemoryMapping mapping = region.Map();
  BlockAllocator(mapping.address(), 4096, 128).InitializeRegion();
  uint8_t* block = static_cast<uint8_t*>(mapping.address()) + 64;
  const uint32_t header[2] = {5, 0};
  memcpy(block, header, 8);
  memcpy(block + 8, "hello", 5);
  ASSERT_TRUE(memory.AddBlockBuffer(55, 128, std::move(mapping)));
  EXPECT_EQ(GetText(normal_portals_[0]), "hello");

  // In the primary buffer: a misaligned fragment, one no larger than its
  // header, and one whose count passes its end are refused.
  uint8_t* primary =
      static_cast<uint8_t*>(memory.GetFragment({0, 1024, 64}).address());
  const uint32_t too_many[2] = {57, 0};
  memcpy(primary + 64, too_many, 8);
  struct Case {
    const char* what;
    FragmentDescriptor where;
    NexoResult expected;
  } cases[] = {
      {"offset 4", {0, 1028, 64}, 3},
      {"8 bytes", {0, 1024, 8}, 3},
      {"count past the end", {0, 1088, 64}, 3},
      {"outside the buffer", {0, 131072, 64}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub_.Inject(normal_transport_, delivery(1, c.where)), c.expected)
        << c.what;
  }
}

TEST_F(TwoNodeTest, ParcelDriverObjectsMustMatchTheirBoxes) {
  Connect();
  // One box with a driver object, and `sent` objects in the range.
  auto delivery = [&](uint32_t sent, uint32_t claimed) {
    NodeMessageBuilder m(NodeMessageKind::kParcelMessage, 72);
    m.Set<uint32_t>(28, 1);
    m.Set(32, FragmentDescriptor());
    const uint32_t type = kBoxedDriverObjectHandleType;
    m.Set<uint32_t>(52, m.AppendElements(&type, 4, 1));
    for (uint32_t i = 0; i < sent; ++i) m.AppendDriverObject(NewRegion(64));
    m.Set<uint32_t>(64, 0);
    m.Set<uint32_t>(68, claimed);
    return Finish(m, normal_transport_);
  };
  struct Case {
    const char* what;
    uint32_t sent;
    uint32_t claimed;
    NexoResult expected;
  } cases[] = {
      {"no object for the box", 0, 0, 3},
      {"range past the table", 1, 2, 3},
      {"two objects for one box", 2, 2, 3},
      {"one object for one box", 1, 1, 0},
  };
  for (const Case& c : cases) {
    Wire wire = delivery(c.sent, c.claimed);
    EXPECT_EQ(
        hub_.InjectWithHandles(normal_transport_, wire.bytes, wire.handles),
        c.expected)
        << c.what;
  }
  size_t num_handles = 1;
  NexoHandle box = 0;
  ASSERT_EQ(api_.Get(normal_portals_[0], 0, nullptr, nullptr, nullptr, &box,
                     &num_handles, nullptr),
            0u);
  NexoBoxContents out{};
  out.size = sizeof(out);
  ASSERT_EQ(api_.Unbox(box, 0, nullptr, &out), 0u);
  DriverMemory region(OwnedDriverObject(&FakeDriver(), out.object));
  EXPECT_EQ(region.size(), 64u);
}

TEST_F(TwoNodeTest, EarlyParcelsWaitForTheirSublinkAndRetiredOnesVanish) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  // Sublink 7 does not exist yet: its parcel is held.
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(7, 0, 0, 1)), 0u);
  // Route 0 closes; a late parcel for it is dropped without complaint.
  ASSERT_EQ(api_.Close(broker_portals_[0], 0, nullptr), 0u);
  open_.erase(open_.begin());
  hub_.DeliverAll();
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(0, 3, 0, 1)), 0u);
  // Held parcels are bounded per link.
  for (uint64_t n = 1; n < NodeLink::kMaxEarlyParcels; ++n) {
    ASSERT_EQ(hub_.Inject(normal_transport_, Delivery(8, n, 0, 1)), 0u);
  }
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(8, 0, 0, 1)), 3u);
}

std::vector<uint8_t> TextDelivery(uint64_t sublink, uint64_t sequence,
                                  const std::string& text) {
  NodeMessageBuilder message(NodeMessageKind::kParcelMessage, 72);
  message.Set<uint64_t>(8, sublink);
  message.Set<uint64_t>(16, sequence);
  message.Set<uint32_t>(28, 1);
  message.Set(32, FragmentDescriptor());
  message.Set<uint32_t>(
      48, message.AppendBytes(std::span<const uint8_t>(
              reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  return message.bytes();
}

TEST_F(TwoNodeTest, HeldParcelsReachTheirRouterInArrivalOrder) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  ASSERT_EQ(hub_.Inject(normal_transport_, TextDelivery(7, 1, "second")), 0u);
  ASSERT_EQ(hub_.Inject(normal_transport_, TextDelivery(7, 0, "first")), 0u);
  Ref<Router> router = Router::Create();
  Ref<RemoteRouterLink> remote = link->AddRemoteRouterLink(
      7, FragmentRef(), LinkType::kCentral, link->link_side(), router);
  ASSERT_TRUE(remote);
  // A taken sublink is refused and the first one stays.
  EXPECT_FALSE(link->AddRemoteRouterLink(7, FragmentRef(), LinkType::kCentral,
                                         link->link_side(), Router::Create()));
  link->DeliverHeldParcels(7);
  NexoHandle handle = ReleaseAsHandle(WrapRefCounted(router.get()));
  EXPECT_EQ(GetText(handle), "first");
  EXPECT_EQ(GetText(handle), "second");
  api_.Close(handle, 0, nullptr);
  link->RemoveRemoteRouterLink(7);
}

TEST_F(TwoNodeTest, SubparcelsAreCheckedAndBounded) {
  Connect();
  const NexoDriverHandle t = normal_transport_;
  // Three parts arriving out of order: the last completes the parcel,
  // whose main part has no subparcel boxes to take the others.
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 0, 2, 3)), 0u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 0, 1, 3)), 0u);
  EXPECT_EQ(StatusFlags(normal_portals_[0]), 0u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 0, 0, 3)), 3u);
  // A repeated index, and counts that disagree.
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 1, 0, 2)), 0u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 1, 0, 2)), 3u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 2, 0, 2)), 0u);
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 2, 1, 3)), 3u);
  // 1,024 parts is the most a parcel may have.
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 3, 1023, 1024)), 0u);
  // Assemblies under way are bounded per link.
  size_t open_assemblies = 3;
  for (uint64_t n = 4; open_assemblies < NodeLink::kMaxPartialParcels; ++n) {
    ASSERT_EQ(hub_.Inject(t, Delivery(0, n, 0, 2)), 0u);
    ++open_assemblies;
  }
  EXPECT_EQ(hub_.Inject(t, Delivery(0, 100000, 0, 2)), 3u);
}

// Subparcels may come before their main parcel and in any order: nothing
// reaches the route until the main parcel is here, and then its
// placeholder boxes are filled in subparcel order.
TEST_F(TwoNodeTest, SubparcelsFillTheMainParcelsBoxesInOrder) {
  Connect();
  auto piece = [](uint32_t index, const std::string& text,
                  std::vector<uint32_t> types) {
    NodeMessageBuilder message(NodeMessageKind::kParcelMessage, 72);
    message.Set<uint64_t>(8, 0);
    message.Set<uint64_t>(16, 0);
    message.Set<uint32_t>(24, index);
    message.Set<uint32_t>(28, 3);
    message.Set(32, FragmentDescriptor());
    message.Set<uint32_t>(
        48, message.AppendBytes(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    if (!types.empty()) {
      message.Set<uint32_t>(
          52, message.AppendElements(types.data(), 4, types.size()));
    }
    return message.bytes();
  };
  const NexoHandle b = normal_portals_[0];
  EXPECT_EQ(hub_.Inject(normal_transport_, piece(2, "second", {})), 0u);
  EXPECT_EQ(hub_.Inject(normal_transport_, piece(1, "first", {})), 0u);
  NexoResult result;
  GetText(b, &result);
  EXPECT_EQ(result, NEXO_RESULT_UNAVAILABLE);
  EXPECT_EQ(hub_.Inject(
                normal_transport_,
                piece(0, "main", {kSubparcelHandleType, kSubparcelHandleType})),
            0u);
  char text[8];
  size_t size = sizeof(text);
  NexoHandle boxes[2];
  size_t num_boxes = 2;
  ASSERT_EQ(api_.Get(b, 0, nullptr, text, &size, boxes, &num_boxes, nullptr),
            0u);
  EXPECT_EQ(std::string(text, size), "main");
  ASSERT_EQ(num_boxes, 2u);
  for (auto [box, expected] :
       {std::pair{boxes[0], "first"}, std::pair{boxes[1], "second"}}) {
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    ASSERT_EQ(api_.Unbox(box, 0, nullptr, &contents), 0u);
    ASSERT_EQ(contents.type, NEXO_BOX_TYPE_SUBPARCEL);
    EXPECT_EQ(GetText(contents.object), expected);
    api_.Close(contents.object, 0, nullptr);
  }
  // A main parcel with one box for two subparcels is refused once all
  // three are here.
  auto with_sequence = [](std::vector<uint8_t> bytes, uint64_t n) {
    memcpy(bytes.data() + 24 + 16, &n, sizeof(n));
    return bytes;
  };
  EXPECT_EQ(hub_.Inject(normal_transport_, with_sequence(piece(1, "x", {}), 1)),
            0u);
  EXPECT_EQ(
      hub_.Inject(normal_transport_,
                  with_sequence(piece(0, "y", {kSubparcelHandleType}), 1)),
      0u);
  EXPECT_EQ(hub_.Inject(normal_transport_, with_sequence(piece(2, "z", {}), 1)),
            3u);
}

TEST_F(TwoNodeTest, RetiredSublinksAreForgottenAfterTwoGenerations) {
  Connect();
  Ref<NodeLink> link = NodeOf(normal_).GetBrokerLink();
  // Shared with the link, which outlives this test's body.
  auto clock = std::make_shared<uint64_t>(1'000'000'000'000);
  uint64_t& now = *clock;
  link->SetClockForTesting([clock] { return *clock; });
  constexpr uint64_t kSecond = 1'000'000'000;
  link->RemoveRemoteRouterLink(9);
  now += 100 * kSecond;
  // Still retired: a late parcel is dropped, not held.
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(9, 0, 0, 1)), 0u);
  now += 210 * kSecond;
  EXPECT_EQ(hub_.Inject(normal_transport_, Delivery(9, 1, 0, 1)), 0u);
  now += 310 * kSecond;
  // Forgotten: this parcel is held for a sublink 9 that may come.
  EXPECT_EQ(hub_.Inject(normal_transport_, TextDelivery(9, 0, "held")), 0u);
  Ref<Router> router = Router::Create();
  ASSERT_TRUE(link->AddRemoteRouterLink(9, FragmentRef(), LinkType::kCentral,
                                        link->link_side(), router));
  link->DeliverHeldParcels(9);
  NexoHandle handle = ReleaseAsHandle(WrapRefCounted(router.get()));
  EXPECT_EQ(GetText(handle), "held");
  api_.Close(handle, 0, nullptr);
  link->RemoveRemoteRouterLink(9);
}

// Two normal nodes of one broker joined by a link whose transport carries
// no driver objects: the boxed regions of parcels on a route over it go
// round through the broker in ParcelObjects messages, and each parcel is
// delivered with its objects, in order, whichever half arrives first.
TEST_F(TwoNodeTest, ParcelObjectsTheLinkCannotCarryGoThroughTheBroker) {
  Connect();
  NexoHandle second = 0;
  ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &second), 0u);
  auto [b2, n2] = hub_.CreatePair();
  NexoHandle p_broker = 0, p_second = 0;
  ASSERT_EQ(api_.ConnectNode(broker_, b2, 1, 0, nullptr, &p_broker), 0u);
  ASSERT_EQ(
      api_.ConnectNode(second, n2, 1, kConnectToBroker, nullptr, &p_second),
      0u);
  open_.insert(open_.end(), {p_broker, p_second});
  hub_.DeliverAll();
  Node& first_node = NodeOf(normal_);
  Node& second_node = NodeOf(second);
  DriverMemoryWithMapping primary =
      NodeLinkMemory::AllocateMemory(FakeDriver());
  auto [t1, t2] = hub_.CreatePair();
  auto link_over = [](Node& node, const NodeName& remote, LinkSide side,
                      NexoDriverHandle transport, DriverMemoryMapping mapping) {
    reinterpret_cast<FakeTransport*>(static_cast<uintptr_t>(transport))
        ->carries_objects = false;
    Ref<NodeLink> link = NodeLink::CreateInactive(
        WrapRefCounted(&node), side, node.GetAssignedName(), remote,
        Node::Type::kNormal, 0, 0,
        MakeRefCounted<DriverTransport>(
            OwnedDriverObject(&FakeDriver(), transport)),
        NodeLinkMemory::Create(WrapRefCounted(&node), side, 0,
                               std::move(mapping)));
    EXPECT_TRUE(node.AddConnection(remote, Node::Connection{link, nullptr}));
    EXPECT_TRUE(link->Activate());
    return link;
  };
  Ref<NodeLink> to_second = link_over(first_node, second_node.GetAssignedName(),
                                      LinkSide::kA, t1, primary.memory.Map());
  Ref<NodeLink> to_first =
      link_over(second_node, first_node.GetAssignedName(), LinkSide::kB, t2,
                std::move(primary.mapping));
  Ref<Router> a = Router::Create();
  Ref<Router> b = Router::Create();
  for (auto [link, router] :
       {std::pair{to_second, a}, std::pair{to_first, b}}) {
    Ref<RemoteRouterLink> remote = link->AddRemoteRouterLink(
        0, link->memory().GetInitialRouterLinkState(0), LinkType::kCentral,
        link->link_side(), router);
    ASSERT_TRUE(remote);
    router->SetOutwardLink(WrapRefCounted<RouterLink>(remote.get()));
  }
  const NexoHandle a_handle = ReleaseAsHandle(a);
  const NexoHandle b_handle = ReleaseAsHandle(b);
  open_.insert(open_.end(), {a_handle, b_handle});
  std::mt19937 random(3);
  constexpr int kParcels = 30;
  for (int i = 0; i < kParcels; ++i) {
    NexoDriverHandle region = NewRegion(4096 + 64 * i).release();
    NexoBoxContents contents{
        sizeof(contents), NEXO_BOX_TYPE_DRIVER_OBJECT, 0, region, nullptr,
        nullptr};
    NexoHandle box = 0;
    ASSERT_EQ(api_.Box(normal_, &contents, 0, nullptr, &box), 0u);
    const std::string text = std::to_string(i);
    ASSERT_EQ(api_.Put(a_handle, text.data(), text.size(), &box, 1, 0, nullptr),
              0u);
    for (int step = random() % 3; step > 0; --step) {
      const size_t pending = hub_.num_transports_with_messages();
      if (pending) {
        EXPECT_TRUE(hub_.DeliverOneTo(random() % pending));
      }
    }
  }
  hub_.DeliverAll();
  EXPECT_EQ(hub_.num_rejected(), 0u);
  for (int i = 0; i < kParcels; ++i) {
    char buffer[8];
    size_t size = sizeof(buffer);
    NexoHandle box = 0;
    size_t num_handles = 1;
    ASSERT_EQ(api_.Get(b_handle, 0, nullptr, buffer, &size, &box, &num_handles,
                       nullptr),
              0u);
    EXPECT_EQ(std::string(buffer, size), std::to_string(i));
    ASSERT_EQ(num_handles, 1u);
    NexoBoxContents contents{};
    contents.size = sizeof(contents);
    ASSERT_EQ(api_.Unbox(box, 0, nullptr, &contents), 0u);
    ASSERT_EQ(contents.type, NEXO_BOX_TYPE_DRIVER_OBJECT);
    NexoSharedMemoryInfo info{sizeof(info), 0};
    ASSERT_EQ(
        FakeDriver().GetSharedMemoryInfo(contents.object, 0, nullptr, &info),
        0u);
    EXPECT_EQ(info.region_num_bytes, 4096u + 64 * i);
    FakeDriver().Close(contents.object, 0, nullptr);
  }
  to_second->Deactivate();
  to_first->Deactivate();
  api_.Close(second, 0, nullptr);
  hub_.DeliverAll();
}

}  // namespace
}  // namespace nexo
