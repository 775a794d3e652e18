/*
 * Tests the function table from the outside, with real portals over a fake driver. The fixture
 * fetches the table and creates one node; tests open portal pairs on it and follow parcels,
 * handles, traps and boxes through the entries. Much of the checking concerns ownership: which
 * calls spend a handle, which leave it with the caller, and when a driver object is closed. Tests
 * therefore close exactly the handles they still own at the end, before TearDown closes the node.
 * Results are often compared with plain numbers, 0 for OK and 3 for INVALID_ARGUMENT.
 */
#include "nexo/api.h"

#include <string>

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/driver_object.h"
#include "nexo/fake_driver_for_testing.h"
#include "nexo/portal_text_for_testing.h"

namespace nexo {
namespace {

// Holds the table and the one node that a test's portals are opened on. Each test gets a new
// fixture object and so a new node.
class NexoApiTest : public testing::Test {
 protected:
  void SetUp() override {
    // Without this the size word would be 0 and GetNexoAPI would refuse the table.
    api_.size = sizeof(api_);
    ASSERT_EQ(GetNexoAPI(&api_), NEXO_RESULT_OK);
    ASSERT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, &node_),
              NEXO_RESULT_OK);
  }
  void TearDown() override { EXPECT_EQ(api_.Close(node_, 0, nullptr), 0u); }

  // A failed ASSERT here returns from this helper, not from the test that called it, so the test
  // would go on with handles that were not set.
  void OpenPortals(NexoHandle& a, NexoHandle& b) {
    ASSERT_EQ(api_.OpenPortals(node_, 0, nullptr, &a, &b), NEXO_RESULT_OK);
  }
  NexoResult PutText(NexoHandle portal, const char* text) {
    return PutPortalText(api_, portal, text);
  }
  // The result pointer is optional; tests that expect a failure pass one and ignore the text.
  std::string GetText(NexoHandle portal, NexoResult* result = nullptr) {
    return GetPortalText(api_, portal, result);
  }
  NexoPortalStatus Status(NexoHandle portal) {
    NexoPortalStatus status{};
    // The entry refuses a record whose size word does not cover the whole of it.
    status.size = sizeof(status);
    EXPECT_EQ(api_.QueryPortalStatus(portal, 0, nullptr, &status), 0u);
    return status;
  }

  NexoAPI api_{};
  NexoHandle node_ = 0;
};

TEST(GetNexoAPITest, CopiesOnlyIntoALargeEnoughTable) {
  NexoAPI small{};
  // One byte short of the 136 that the table needs.
  small.size = 135;
  EXPECT_EQ(GetNexoAPI(&small), NEXO_RESULT_INVALID_ARGUMENT);
  // The entry is still null, so a refused call wrote nothing.
  EXPECT_EQ(small.Close, nullptr);
  EXPECT_EQ(GetNexoAPI(nullptr), NEXO_RESULT_INVALID_ARGUMENT);

  // The table is 136 bytes, a multiple of its alignment, so the tail begins right behind it and
  // catches a copy that runs too far.
  struct {
    NexoAPI api;
    uint8_t tail[64];
  } large;
  // The pattern must differ from what a copy would leave, so that an overwritten tail byte shows
  // up.
  memset(&large, 0xee, sizeof(large));
  // 136 + 64 = 200, the true size of the struct, so the claimed room really exists.
  large.api.size = 200;
  EXPECT_EQ(GetNexoAPI(&large.api), NEXO_RESULT_OK);
  // The copy replaced the caller's 200 with the table's own size.
  EXPECT_EQ(large.api.size, 136u);
  EXPECT_NE(large.api.Unbox, nullptr);
  EXPECT_EQ(large.tail[0], 0xee);  // Nothing past the table is written.
}

TEST_F(NexoApiTest, CreateNodeRefusesIncompleteDriversAndShortOptions) {
  NexoDriver missing_entry = FakeDriver();
  // The size is still right, so it is the check of the entries that has to refuse this one.
  missing_entry.GenerateRandomBytes = nullptr;
  NexoDriver short_driver = FakeDriver();
  // One 8-byte entry less than 112. All pointers are present, so the size word alone causes the
  // refusal.
  short_driver.size = 104;
  NexoCreateNodeOptions short_options{};
  // One 8-byte field less than 48.
  short_options.size = 40;
  NexoHandle node = 0;
  EXPECT_EQ(api_.CreateNode(&missing_entry, 0, nullptr, &node), 3u);
  EXPECT_EQ(api_.CreateNode(&short_driver, 0, nullptr, &node), 3u);
  EXPECT_EQ(api_.CreateNode(&FakeDriver(), 0, &short_options, &node), 3u);
  EXPECT_EQ(api_.CreateNode(nullptr, 0, nullptr, &node), 3u);
  EXPECT_EQ(api_.CreateNode(&FakeDriver(), 0, nullptr, nullptr), 3u);
  // None of the refused calls stored a handle.
  EXPECT_EQ(node, 0u);
}

TEST_F(NexoApiTest, ArgumentChecks) {
  NexoHandle a, b;
  OpenPortals(a, b);
  FakeDriverObject object;
  // The second value is the type, 0 for a driver object, and the third is the padding.
  NexoBoxContents contents{sizeof(contents), 0, 0, object.handle(), nullptr,
                           nullptr};
  NexoHandle box = 0;
  ASSERT_EQ(api_.Box(node_, &contents, 0, nullptr, &box), 0u);
  // One slot more than the largest accepted count.
  NexoHandle portals[13];
  NexoBoxContents subparcel = contents;
  subparcel.type = NEXO_BOX_TYPE_SUBPARCEL;
  NexoBoxContents no_object = contents;
  no_object.object = 0;
  NexoHandle out = 0;
  size_t zero = 0;

  // The calls run while this array is being initialised, in the order of the rows, and the results
  // are compared afterwards. A row that changed a, b or the box would therefore affect the rows
  // below it.
  struct Case {
    const char* name;
    NexoResult got;
    NexoResult want;
  } cases[] = {
      {"connect 13 portals", api_.ConnectNode(node_, 1, 13, 0, nullptr, portals),
       NEXO_RESULT_OUT_OF_RANGE},
      {"connect 0 portals", api_.ConnectNode(node_, 1, 0, 0, nullptr, portals),
       NEXO_RESULT_INVALID_ARGUMENT},
      {"connect on a portal", api_.ConnectNode(a, 1, 1, 0, nullptr, portals),
       NEXO_RESULT_INVALID_ARGUMENT},
      {"box a subparcel", api_.Box(node_, &subparcel, 0, nullptr, &out),
       NEXO_RESULT_UNIMPLEMENTED},
      {"box no driver object", api_.Box(node_, &no_object, 0, nullptr, &out),
       NEXO_RESULT_INVALID_ARGUMENT},
      {"box on a portal", api_.Box(a, &contents, 0, nullptr, &out),
       NEXO_RESULT_INVALID_ARGUMENT},
      {"get from a box",
       api_.Get(box, 0, nullptr, nullptr, &zero, nullptr, &zero, nullptr),
       NEXO_RESULT_INVALID_ARGUMENT},
      {"merge with a node", api_.MergePortals(a, node_, 0, nullptr),
       NEXO_RESULT_INVALID_ARGUMENT},
      {"close 0", api_.Close(0, 0, nullptr), NEXO_RESULT_INVALID_ARGUMENT},
      {"reject a portal", api_.Reject(a, 0, 0, nullptr),
       NEXO_RESULT_INVALID_ARGUMENT},
      {"unbox a portal", api_.Unbox(a, 0, nullptr, &contents),
       NEXO_RESULT_INVALID_ARGUMENT},
      {"begin put without transaction",
       api_.BeginPut(a, 0, nullptr, nullptr, nullptr, nullptr),
       NEXO_RESULT_INVALID_ARGUMENT},
  };
  // The name is printed on failure, since the line number is the same for all rows.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // The refused box calls share this output, and none of them wrote to it.
  EXPECT_EQ(out, 0u);

  // The refused merge consumed neither portal: they still talk.
  EXPECT_EQ(PutText(a, "still open"), 0u);
  // Had the refused merge spent portal a, the text could not have arrived here.
  EXPECT_EQ(GetText(b), "still open");
  EXPECT_EQ(api_.Close(box, 0, nullptr), 0u);
  // Exactly one close: the box owned the object, and the refused box call that named the same
  // object had not taken it.
  EXPECT_EQ(object.closes, 1);
  EXPECT_EQ(api_.Close(a, 0, nullptr), 0u);
  EXPECT_EQ(api_.Close(b, 0, nullptr), 0u);
}

TEST_F(NexoApiTest, ClosingATransportAnswers3AndReleasesIt) {
  FakeDriverObject transport_object;
  // The handle is built by hand, by releasing the only reference into it, because no entry of the
  // table hands out a transport.
  NexoHandle transport = ReleaseAsHandle(MakeRefCounted<DriverTransport>(
      OwnedDriverObject(&FakeDriver(), transport_object.handle())));
  // The answer is an error, yet the handle is spent. Closing it again would touch a freed object.
  EXPECT_EQ(api_.Close(transport, 0, nullptr), NEXO_RESULT_INVALID_ARGUMENT);
  // The last reference went, and with it the driver's transport.
  EXPECT_EQ(transport_object.closes, 1);
}

TEST_F(NexoApiTest, PortalsCarryParcelsInOrderThenReportClosure) {
  NexoHandle a, b;
  OpenPortals(a, b);
  NexoResult result;
  GetText(b, &result);
  // Empty but with an open peer, which is a different answer from the NOT_FOUND expected at the
  // end.
  EXPECT_EQ(result, NEXO_RESULT_UNAVAILABLE);
  EXPECT_EQ(PutText(a, "one"), 0u);
  EXPECT_EQ(PutText(a, "two"), 0u);
  EXPECT_EQ(Status(b).num_local_parcels, 2u);
  // Three bytes of "one" and three of "two".
  EXPECT_EQ(Status(b).num_local_bytes, 6u);
  EXPECT_EQ(api_.Close(a, 0, nullptr), 0u);
  // The peer is gone but two parcels still wait, so the portal is not dead yet.
  EXPECT_EQ(Status(b).flags, NEXO_PORTAL_STATUS_PEER_CLOSED);
  EXPECT_EQ(GetText(b), "one");
  EXPECT_EQ(GetText(b), "two");
  // Reading the last parcel is what adds the second flag.
  EXPECT_EQ(Status(b).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  GetText(b, &result);
  EXPECT_EQ(result, NEXO_RESULT_NOT_FOUND);
  // The text has nowhere to go, so a put fails with the same code as a get.
  EXPECT_EQ(PutText(b, "lost"), NEXO_RESULT_NOT_FOUND);
  EXPECT_EQ(api_.Close(b, 0, nullptr), 0u);
}

TEST_F(NexoApiTest, GetReportsNeededSizesAndTwoPhaseGetBlocksGet) {
  NexoHandle a, b;
  OpenPortals(a, b);
  ASSERT_EQ(PutText(a, "hello"), 0u);
  // Too small for the five bytes of "hello".
  char buffer[2];
  size_t size = sizeof(buffer);
  size_t num_handles = 0;
  EXPECT_EQ(api_.Get(b, 0, nullptr, buffer, &size, nullptr, &num_handles,
                     nullptr),
            NEXO_RESULT_RESOURCE_EXHAUSTED);
  // The size went in as the capacity 2 and came out as the length needed. The parcel stays queued,
  // as the later calls show.
  EXPECT_EQ(size, 5u);
  // A capacity above 0 with a null buffer. Four bytes would be too few as well, so the expected 3
  // shows that the missing buffer is reported ahead of the lack of room.
  size = 4;
  EXPECT_EQ(api_.Get(b, 0, nullptr, nullptr, &size, nullptr, &num_handles,
                     nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);

  const void* data = nullptr;
  uintptr_t transaction = 0;
  ASSERT_EQ(api_.BeginGet(b, 0, nullptr, &data, &size, nullptr, &num_handles,
                          &transaction),
            0u);
  // The view must be read before EndGet. It is copied into a string with its length because
  // parcels carry no terminating zero.
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), "hello");
  // The open transaction blocks this get, whatever the size of its buffer.
  EXPECT_EQ(api_.Get(b, 0, nullptr, buffer, &size, nullptr, &num_handles,
                     nullptr),
            NEXO_RESULT_ALREADY_EXISTS);
  EXPECT_EQ(api_.EndGet(b, transaction, 0, nullptr, nullptr), 0u);
  // Ending the two-phase get removed the parcel from the queue.
  EXPECT_EQ(Status(b).num_local_parcels, 0u);
  EXPECT_EQ(api_.Close(a, 0, nullptr), 0u);
  EXPECT_EQ(api_.Close(b, 0, nullptr), 0u);
}

TEST_F(NexoApiTest, ParcelObjectIsReadThroughGet) {
  NexoHandle a, b;
  OpenPortals(a, b);
  ASSERT_EQ(PutText(a, "whole"), 0u);
  NexoHandle parcel = 0;
  // With flag 1 and no buffers nothing is copied out, and the parcel object receives the whole
  // parcel.
  ASSERT_EQ(api_.Get(b, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                     &parcel),
            0u);
  // The helper calls Get, which accepts a parcel object in place of a portal.
  EXPECT_EQ(GetText(parcel), "whole");
  // The parcel travelled between two portals of the same node, and Reject declines it with 9. The
  // handle is not spent and is closed next.
  EXPECT_EQ(api_.Reject(parcel, 0, 0, nullptr),
            NEXO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(api_.Close(parcel, 0, nullptr), 0u);
  EXPECT_EQ(api_.Close(a, 0, nullptr), 0u);
  EXPECT_EQ(api_.Close(b, 0, nullptr), 0u);
}

// A parcel object keeps its bytes for every get and hands its objects out
// once; its two-phase get is exclusive, and each handle to it is its own.
TEST_F(NexoApiTest, ParcelObjectGetsFollowTheirCapacities) {
  // Portal d is the handle that travels; c keeps its peer and is closed at the end.
  NexoHandle a, b, c, d;
  OpenPortals(a, b);
  OpenPortals(c, d);
  // A successful put takes the reference of d, so d must not be used until it is received again.
  ASSERT_EQ(api_.Put(a, "abc", 3, &d, 1, 0, nullptr), 0u);
  NexoHandle parcel = 0;
  ASSERT_EQ(api_.Get(b, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                     &parcel),
            0u);
  // Partial with no room: nothing copied, nothing taken, sizes 0.
  size_t size = 0, count = 0;
  // Flag 1 with capacities of 0 succeeds, where a get without the flag would report too little
  // room.
  EXPECT_EQ(api_.Get(parcel, 1, nullptr, nullptr, &size, nullptr, &count,
                     nullptr),
            0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(count, 0u);
  // Whole, with too little room: the full sizes and 8, objects stay.
  char bytes[8] = {};
  NexoHandle handles[2] = {};
  // Each capacity is set again before each call, because the previous call overwrote it with a
  // result.
  size = 2;
  count = 0;
  EXPECT_EQ(api_.Get(parcel, 0, nullptr, bytes, &size, handles, &count,
                     nullptr),
            NEXO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(size, 3u);
  // No handle was handed out. The count tells that one is waiting, and the next get still finds
  // it.
  EXPECT_EQ(count, 1u);
  size = sizeof(bytes);
  count = 2;
  NexoHandle again = 0;
  // Besides copying the contents, this asks for a second handle to the same parcel object.
  ASSERT_EQ(api_.Get(parcel, 0, nullptr, bytes, &size, handles, &count,
                     &again),
            0u);
  EXPECT_EQ(std::string(bytes, size), "abc");
  ASSERT_EQ(count, 1u);
  // The handle is the object's address, so it has the same value on arrival. From here d belongs
  // to the test again.
  EXPECT_EQ(handles[0], d);
  // The same bytes again, no objects; through the second handle too.
  size = sizeof(bytes);
  count = 2;
  // A handle names the object; the new one holds a reference of its own
  // and outlives the closing of the first.
  ASSERT_EQ(again, parcel);
  ASSERT_EQ(api_.Close(parcel, 0, nullptr), 0u);
  // Writing to the second slot leaves the received handle in the first one untouched.
  ASSERT_EQ(api_.Get(again, 0, nullptr, bytes, &size, handles + 1, &count,
                     nullptr),
            0u);
  EXPECT_EQ(std::string(bytes, size), "abc");
  EXPECT_EQ(count, 0u);
  // Two-phase: exclusive, ended only by its own transaction; discard is
  // not a parcel object's.
  const void* view = nullptr;
  uintptr_t transaction = 0, other = 0;
  // Flag 2 is refused before a transaction begins, so the BeginGet below still finds the object
  // free.
  EXPECT_EQ(api_.BeginGet(again, 2, nullptr, &view, &size, nullptr, nullptr,
                          &transaction),
            NEXO_RESULT_INVALID_ARGUMENT);
  ASSERT_EQ(api_.BeginGet(again, 0, nullptr, &view, &size, nullptr, nullptr,
                          &transaction),
            0u);
  EXPECT_EQ(std::string(static_cast<const char*>(view), size), "abc");
  EXPECT_EQ(api_.BeginGet(again, 0, nullptr, &view, &size, nullptr, nullptr,
                          &other),
            NEXO_RESULT_ALREADY_EXISTS);
  // Even a partial get that asks for nothing is blocked while the transaction is open.
  EXPECT_EQ(api_.Get(again, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr),
            NEXO_RESULT_ALREADY_EXISTS);
  // A wrong transaction ends nothing; the right one still works two calls later.
  EXPECT_EQ(api_.EndGet(again, transaction + 1, 0, nullptr, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  NexoHandle third = 0;
  // EndGet can hand out another handle to the object as it ends the transaction.
  EXPECT_EQ(api_.EndGet(again, transaction, 0, nullptr, &third), 0u);
  EXPECT_NE(third, 0u);
  // The same transaction cannot end twice.
  EXPECT_EQ(api_.EndGet(again, transaction, 0, nullptr, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  // The first handle was closed above and is not listed. The variable d is, because the received
  // handle has its value and owns its reference.
  for (NexoHandle h : {again, third, a, b, c, d}) {
    EXPECT_EQ(api_.Close(h, 0, nullptr), 0u);
  }
}

// A get that asks for a parcel object takes what fits first, by the same
// capacity rules as any get, and the object carries the rest.
TEST_F(NexoApiTest, AGetIntoAParcelObjectTakesWhatFitsFirst) {
  NexoHandle a, b, c, d;
  OpenPortals(a, b);
  OpenPortals(c, d);
  ASSERT_EQ(api_.Put(a, "abc", 3, &d, 1, 0, nullptr), 0u);
  NexoHandle parcel = 0;
  size_t size = 0, count = 0;
  // Without flag 1 both the bytes and the handle have to fit, even though a parcel object could
  // carry them. The refusal reports the sizes 3 and 1 and leaves the parcel queued.
  EXPECT_EQ(api_.Get(b, 0, nullptr, nullptr, &size, nullptr, &count, &parcel),
            NEXO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(parcel, 0u);
  char bytes[2] = {};
  NexoHandle handle = 0;
  size = sizeof(bytes);
  count = 1;
  // With flag 1 two of the three bytes are copied, the handle is handed out and the parcel object
  // is created, all in one call.
  ASSERT_EQ(api_.Get(b, 1, nullptr, bytes, &size, &handle, &count, &parcel),
            0u);
  EXPECT_EQ(std::string(bytes, size), "ab");
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handle, d);
  ASSERT_NE(parcel, 0u);
  // The object has the bytes still and no object left.
  char all[8] = {};
  NexoHandle none[1] = {};
  size = sizeof(all);
  count = 1;
  // The object returns all three bytes, including the two already copied, but the handle was given
  // out once and does not come again.
  ASSERT_EQ(api_.Get(parcel, 0, nullptr, all, &size, none, &count, nullptr),
            0u);
  EXPECT_EQ(std::string(all, size), "abc");
  EXPECT_EQ(count, 0u);
  for (NexoHandle h : {parcel, a, b, c, d}) {
    EXPECT_EQ(api_.Close(h, 0, nullptr), 0u);
  }
}

TEST_F(NexoApiTest, HandlesTravelAndCannotTravelToThemselves) {
  NexoHandle a, b, c, d;
  OpenPortals(a, b);
  OpenPortals(c, d);
  // Here b is the peer of a, so it would arrive in its own queue.
  EXPECT_EQ(api_.Put(a, nullptr, 0, &b, 1, 0, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  // A portal cannot be sent through itself either. Both refusals leave the handles with the
  // caller, and a and b are used below.
  EXPECT_EQ(api_.Put(a, nullptr, 0, &a, 1, 0, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  ASSERT_EQ(api_.Put(a, nullptr, 0, &d, 1, 0, nullptr), 0u);
  NexoHandle received = 0;
  size_t size = 0;
  size_t num_handles = 1;
  // A null buffer is accepted because the capacity is 0 and the parcel carries no bytes.
  ASSERT_EQ(api_.Get(b, 0, nullptr, nullptr, &size, &received, &num_handles,
                     nullptr),
            0u);
  EXPECT_EQ(received, d);
  EXPECT_EQ(PutText(c, "through"), 0u);
  // The pair of c and d still works after d has travelled, since only the ownership of the handle
  // moved.
  EXPECT_EQ(GetText(received), "through");
  // The received handle stands in for d; listing both would close one reference twice.
  for (NexoHandle h : {a, b, c, received}) {
    EXPECT_EQ(api_.Close(h, 0, nullptr), 0u);
  }
}

// A handle owns one reference and a parcel takes one per entry, so a handle
// listed twice is refused by both kinds of put before anything is taken.
TEST_F(NexoApiTest, AHandleListedTwiceIsRefusedAndKeptByTheCaller) {
  NexoHandle a, b, c, d;
  OpenPortals(a, b);
  OpenPortals(c, d);
  const NexoHandle twice[2] = {d, d};
  // Accepted, the parcel would be read as two handles over one reference;
  // stop before reading it.
  ASSERT_EQ(api_.Put(a, "x", 1, twice, 2, 0, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  void* data = nullptr;
  size_t size = 1;
  uintptr_t ticket = 0;
  // The room for one byte is reserved now, but both EndPut calls below commit 0 bytes.
  ASSERT_EQ(api_.BeginPut(a, 0, nullptr, &data, &size, &ticket), 0u);
  ASSERT_EQ(api_.EndPut(a, ticket, 0, twice, 2, 0, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  // Neither refused put delivered anything.
  EXPECT_EQ(Status(b).num_local_parcels, 0u);
  // The refused ticket is still pending, and the handle still the caller's.
  ASSERT_EQ(api_.EndPut(a, ticket, 0, &d, 1, 0, nullptr), 0u);
  NexoHandle received = 0;
  size_t num_handles = 1;
  // The parcel that was committed has no bytes, so a capacity of 0 is enough.
  size = 0;
  ASSERT_EQ(api_.Get(b, 0, nullptr, nullptr, &size, &received, &num_handles,
                     nullptr),
            0u);
  EXPECT_EQ(received, d);
  // Arrives at the received handle, which shows that d was neither closed nor lost by the refused
  // puts.
  EXPECT_EQ(PutText(c, "once"), 0u);
  EXPECT_EQ(GetText(received), "once");
  for (NexoHandle h : {a, b, c, received}) {
    EXPECT_EQ(api_.Close(h, 0, nullptr), 0u);
  }
}

TEST_F(NexoApiTest, MergeJoinsTheFarEnds) {
  NexoHandle a0, a1, b0, b1;
  OpenPortals(a0, a1);
  OpenPortals(b0, b1);
  // This waits at a1 when the merge happens, so the merge must carry over what is already queued.
  ASSERT_EQ(PutText(a0, "queued before"), 0u);
  // Two ends of the same pair cannot be merged. Both handles survive the refusal and are used
  // below.
  EXPECT_EQ(api_.MergePortals(a0, a1, 0, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  // On success a1 and b0 are spent, which is why the test does not close them. The remaining ends
  // a0 and b1 become peers.
  ASSERT_EQ(api_.MergePortals(a1, b0, 0, nullptr), 0u);
  EXPECT_EQ(GetText(b1), "queued before");
  EXPECT_EQ(PutText(b1, "back"), 0u);
  EXPECT_EQ(GetText(a0), "back");
  EXPECT_EQ(api_.Close(a0, 0, nullptr), 0u);
  // The queue of b1 was already drained, so closing its new peer sets both flags at once.
  EXPECT_EQ(Status(b1).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(api_.Close(b1, 0, nullptr), 0u);
}

// Reaches the handler through the trap's context. It carries the table and the portal because the
// event names neither.
struct TrapRecord {
  NexoAPI* api;
  NexoHandle portal;
  std::vector<uint32_t> flags;
  bool marker_after_inner_call = false;
};

// Notes the flags, then makes a nested call so that the marker can be checked after an inner entry
// has returned.
void RecordingHandler(const NexoTrapEvent* event) {
  auto* record = reinterpret_cast<TrapRecord*>(event->context);
  record->flags.push_back(event->condition_flags);
  NexoPortalStatus status{};
  status.size = sizeof(status);
  // The status is not used; what counts is that an entry is entered and left inside the handler.
  record->api->QueryPortalStatus(record->portal, 0, nullptr, &status);
  // Would be false if the inner call cleared the mark instead of restoring the outer one.
  record->marker_after_inner_call = IsInsideApiCall();
}

TEST_F(NexoApiTest, TrapsFireOnceAndKnowTheyRunInsideACall) {
  NexoHandle a, b;
  OpenPortals(a, b);
  // Its address is the context of the traps below, so it has to live until the last of them has
  // fired.
  TrapRecord record{&api_, b, {}, false};
  // The minimum is 0 and the portal is empty, so the condition is not met yet and the trap can be
  // installed.
  NexoTrapConditions conditions{sizeof(conditions),
                                NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS, 0, 0, 0};
  NexoTrapConditions short_conditions = conditions;
  // One 8-byte field less than the full 32.
  short_conditions.size = 24;
  EXPECT_EQ(api_.Trap(b, &short_conditions, &RecordingHandler, 0, 0, nullptr,
                      nullptr, nullptr),
            NEXO_RESULT_INVALID_ARGUMENT);
  ASSERT_EQ(api_.Trap(b, &conditions, &RecordingHandler,
                      reinterpret_cast<uintptr_t>(&record), 0, nullptr,
                      nullptr, nullptr),
            0u);
  // The mark ends with the call; an installed trap does not keep it.
  EXPECT_FALSE(IsInsideApiCall());
  ASSERT_EQ(PutText(a, "x"), 0u);
  ASSERT_EQ(PutText(a, "y"), 0u);
  // Two parcels arrived but one event was recorded: the trap was used up by the first.
  ASSERT_EQ(record.flags.size(), 1u);
  // The handler ran on this thread during the put, so the nested-call flag is added: 8 | 512.
  EXPECT_EQ(record.flags[0],
            NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS | NEXO_TRAP_WITHIN_API_CALL);
  EXPECT_TRUE(record.marker_after_inner_call);
  EXPECT_FALSE(IsInsideApiCall());

  // Already satisfied: refused with the reasons and the status.
  uint32_t satisfied = 0;
  NexoPortalStatus status{};
  // Larger than the record, which is accepted.
  status.size = 100;
  EXPECT_EQ(api_.Trap(b, &conditions, &RecordingHandler,
                      reinterpret_cast<uintptr_t>(&record), 0, nullptr,
                      &satisfied, &status),
            NEXO_RESULT_FAILED_PRECONDITION);
  // The flags passed in are reported back without the nested-call flag, because no handler ran.
  EXPECT_EQ(satisfied, NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS);
  // The caller's 100 was replaced by the size of the record that was filled in.
  EXPECT_EQ(status.size, 32u);
  EXPECT_EQ(status.num_local_parcels, 2u);

  // Closing the portal removes a pending trap with flag 1.
  NexoTrapConditions closed{sizeof(closed), NEXO_TRAP_PEER_CLOSED, 0, 0, 0};
  ASSERT_EQ(api_.Trap(b, &closed, &RecordingHandler,
                      reinterpret_cast<uintptr_t>(&record), 0, nullptr,
                      nullptr, nullptr),
            0u);
  // For b this is the closing of its peer, which fires the trap just installed during the call.
  EXPECT_EQ(api_.Close(a, 0, nullptr), 0u);
  EXPECT_EQ(record.flags.back(),
            NEXO_TRAP_PEER_CLOSED | NEXO_TRAP_WITHIN_API_CALL);
  // The peer is already closed, so the trap is refused and none is left pending when b is closed.
  ASSERT_EQ(api_.Trap(b, &closed, &RecordingHandler,
                      reinterpret_cast<uintptr_t>(&record), 0, nullptr,
                      nullptr, nullptr),
            NEXO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(api_.Close(b, 0, nullptr), 0u);
}

TEST_F(NexoApiTest, PeekThenUnboxGiveTheSameContents) {
  FakeDriverObject object;
  NexoBoxContents in{sizeof(in), NEXO_BOX_TYPE_DRIVER_OBJECT, 0,
                     object.handle(), nullptr, nullptr};
  NexoHandle box = 0;
  ASSERT_EQ(api_.Box(node_, &in, 0, nullptr, &box), 0u);
  NexoBoxContents peeked{}, taken{};
  peeked.size = taken.size = sizeof(NexoBoxContents);
  NexoBoxContents too_short{};
  // One byte less than the 40 of a full record.
  too_short.size = 39;
  // The size is checked before the box is touched, so the two calls below still find it whole.
  EXPECT_EQ(api_.Unbox(box, 1, nullptr, &too_short), 3u);
  ASSERT_EQ(api_.Unbox(box, 1, nullptr, &peeked), 0u);
  // Without flag 1 this spends the box handle, so the test has no box to close.
  ASSERT_EQ(api_.Unbox(box, 0, nullptr, &taken), 0u);
  EXPECT_EQ(peeked.type, taken.type);
  EXPECT_EQ(peeked.object, object.handle());
  EXPECT_EQ(taken.object, object.handle());
  // Ownership left with the unbox: the box did not close the object.
  EXPECT_EQ(object.closes, 0);
}

}  // namespace
}  // namespace nexo
