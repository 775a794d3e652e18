/*
 * Drives routers inside one process, through portal pairs from OpenPortals or through bare routers
 * that are fed parcels, closures and links by hand. Text goes in at one end with PutText, is read
 * at the other with GetText, and Status shows the counts and flags in between. Outside the tests
 * that start threads, effects are expected as soon as the call returns, so nothing waits or polls.
 * A merge uses up the two portals it joins, so the tests afterwards close just the outer ends of
 * the merged route.
 */
#include "nexo/router.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "nexo/local_router_link.h"

namespace nexo {
namespace {

// Sends the bytes without a terminator and with no handles, and passes the result through so that
// a test can also expect a refusal.
NexoResult PutText(Router& router, const std::string& text) {
  return router.Put(text.data(), text.size(), nullptr, 0);
}

// Reads one parcel into a fixed buffer of 64 bytes, so test texts must fit in that. A failed read
// and an empty parcel both give an empty string; a test that has to tell them apart passes
// `result`.
std::string GetText(Router& router, NexoResult* result = nullptr) {
  char buffer[64];
  size_t size = sizeof(buffer);
  size_t num_handles = 0;
  NexoResult r =
      router.Get(0, buffer, &size, nullptr, &num_handles, nullptr);
  if (result) *result = r;
  return r == NEXO_RESULT_OK ? std::string(buffer, size) : std::string();
}

NexoPortalStatus Status(Router& router) {
  NexoPortalStatus status{};
  // The size is an input here and an answer afterwards: the first test offers 48 and expects 32
  // back.
  status.size = 48;
  router.QueryStatus(status);
  return status;
}

// Builds a parcel as if it had arrived over a link, under a sequence number the test picks. Put
// numbers its parcels itself, so gaps and duplicates can be made only this way.
std::unique_ptr<Parcel> TextParcel(uint64_t n, const std::string& text) {
  auto parcel = std::make_unique<Parcel>();
  parcel->AllocateData(text.size());
  memcpy(parcel->data(), text.data(), text.size());
  parcel->SetDataSize(text.size());
  parcel->set_sequence_number(n);
  return parcel;
}

TEST(RouterTest, FreshPairPutsInOrderAndGetAnswers) {
  auto [a, b] = Router::OpenPortals();
  NexoPortalStatus status = Status(*b);
  EXPECT_EQ(status.size, 32u);
  EXPECT_EQ(status.flags, 0u);
  EXPECT_EQ(status.num_local_parcels, 0u);

  // An empty queue with the peer still open answers UNAVAILABLE, meaning more may come; the same
  // read after the peer's close, further down, answers NOT_FOUND.
  NexoResult result;
  GetText(*b, &result);
  EXPECT_EQ(result, NEXO_RESULT_UNAVAILABLE);
  for (const char* text : {"zero", "one", "two"}) {
    ASSERT_EQ(PutText(*a, text), NEXO_RESULT_OK);
  }
  EXPECT_EQ(Status(*b).num_local_parcels, 3u);
  // "zero", "one" and "two" are 4 + 3 + 3 = 10 bytes; terminators are not sent.
  EXPECT_EQ(Status(*b).num_local_bytes, 10u);
  // A buffer too small answers 8 and the sizes it needs; nothing is taken.
  char small[2];
  size_t size = sizeof(small);
  EXPECT_EQ(b->Get(0, small, &size, nullptr, nullptr, nullptr),
            NEXO_RESULT_RESOURCE_EXHAUSTED);
  // The head is "zero", so 4 bytes are asked for. The loop below still reads "zero" first, which
  // shows that the refused read left it in place.
  EXPECT_EQ(size, 4u);
  for (const char* text : {"zero", "one", "two"}) EXPECT_EQ(GetText(*b), text);
  EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
  GetText(*b, &result);
  EXPECT_EQ(result, NEXO_RESULT_NOT_FOUND);
  // The queue was drained before the close, so both flags show at once; with parcels still unread,
  // PEER_CLOSED would stand alone.
  EXPECT_EQ(Status(*b).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(PutText(*b, "lost"), NEXO_RESULT_NOT_FOUND);
  EXPECT_EQ(b->Close(), NEXO_RESULT_OK);
}

TEST(RouterTest, PortalCannotTravelThroughItselfOrItsPeer) {
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  // The argument is the portal that would send, the object the one that would travel. Neither `a`
  // nor its peer `b` can go through `a`, while `c`, from another pair, can.
  EXPECT_FALSE(a->CanSendFrom(*a));
  EXPECT_FALSE(b->CanSendFrom(*a));
  EXPECT_TRUE(c->CanSendFrom(*a));
  // The handle holds a reference of its own, so `a` stays usable. As the put is refused, that
  // reference is still the test's, and it must be taken back from the handle or it would leak.
  NexoHandle own = ReleaseAsHandle(a);
  EXPECT_EQ(a->Put(nullptr, 0, &own, 1), NEXO_RESULT_INVALID_ARGUMENT);
  APIObject::TakeFromHandle(own);  // Not consumed: ours to drop.
  for (Router* r : {a.get(), b.get(), c.get(), d.get()}) {
    EXPECT_EQ(r->Close(), NEXO_RESULT_OK);
  }
}

TEST(RouterTest, TwoPhasePutAndGet) {
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  void* data = nullptr;
  size_t size = 5;
  uintptr_t ticket = 0;
  ASSERT_EQ(a->BeginPut(0, &data, &size, &ticket), NEXO_RESULT_OK);
  ASSERT_EQ(size, 5u);
  memcpy(data, "hello", 5);
  // A ticket is good only at the portal that issued it, and no more bytes can be committed than
  // were reserved: 6 against 5 is refused. Neither refusal uses the ticket up, since the proper
  // EndPut below still succeeds with it.
  EXPECT_EQ(c->EndPut(ticket, 5, nullptr, 0, 0), NEXO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(a->EndPut(ticket, 6, nullptr, 0, 0), NEXO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(Status(*b).num_local_parcels, 0u);  // Not sent before EndPut.
  ASSERT_EQ(a->EndPut(ticket, 5, nullptr, 0, 0), NEXO_RESULT_OK);
  ASSERT_EQ(a->BeginPut(0, &data, &size, &ticket), NEXO_RESULT_OK);
  // An aborted put must not use up a sequence number. If it did, "second" would wait behind a gap
  // that never fills, and the independent gets below could not reach it.
  ASSERT_EQ(a->EndPut(ticket, 0, nullptr, 0, /*abort=*/1), NEXO_RESULT_OK);
  ASSERT_EQ(PutText(*a, "second"), NEXO_RESULT_OK);

  // An ordinary two-phase get lends the head out: Get waits behind it, an
  // abort leaves it for the next reader.
  const void* view = nullptr;
  size_t view_size = 0;
  ASSERT_EQ(b->BeginGet(0, &view, &view_size, nullptr, nullptr, &ticket),
            NEXO_RESULT_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(view), view_size), "hello");
  NexoResult result;
  GetText(*b, &result);
  EXPECT_EQ(result, NEXO_RESULT_ALREADY_EXISTS);
  ASSERT_EQ(b->EndGet(ticket, /*abort=*/1, nullptr), NEXO_RESULT_OK);
  // The abort used up the ticket, so ending the same get again is refused.
  EXPECT_EQ(b->EndGet(ticket, 0, nullptr), NEXO_RESULT_INVALID_ARGUMENT);

  // Independent gets take their parcels at once and may overlap.
  uintptr_t first = 0, second = 0;
  ASSERT_EQ(b->BeginGet(2, &view, &view_size, nullptr, nullptr, &first), 0u);
  ASSERT_EQ(b->BeginGet(2, &view, &view_size, nullptr, nullptr, &second), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(view), view_size), "second");
  // The independent gets have emptied the queue, yet the answer is ALREADY_EXISTS and not
  // UNAVAILABLE: an ordinary two-phase get cannot start while they are open.
  EXPECT_EQ(b->BeginGet(0, &view, &view_size, nullptr, nullptr, &ticket),
            NEXO_RESULT_ALREADY_EXISTS);
  NexoHandle parcel = 0;
  // Asking for a handle makes EndGet give the parcel out as an object, which the test then owns,
  // takes back from the handle and closes. The first ticket stands for "hello", the head when it
  // was issued.
  ASSERT_EQ(b->EndGet(first, 0, &parcel), NEXO_RESULT_OK);
  Ref<APIObject> object = APIObject::TakeFromHandle(parcel);
  Parcel* committed = static_cast<ParcelObject*>(object.get())->parcel();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(committed->data()),
                        committed->data_size()),
            "hello");
  EXPECT_EQ(object->Close(), NEXO_RESULT_OK);
  NexoResult result_after;
  // `second` is still open here, but a plain Get is not held up by an independent one; it just
  // finds the queue empty.
  GetText(*b, &result_after);
  EXPECT_EQ(result_after, NEXO_RESULT_UNAVAILABLE);
  ASSERT_EQ(b->EndGet(second, 0, nullptr), NEXO_RESULT_OK);
  for (Router* r : {a.get(), b.get(), c.get(), d.get()}) {
    EXPECT_EQ(r->Close(), NEXO_RESULT_OK);
  }
}

TEST(RouterTest, ClosureWaitsForTheMissingParcel) {
  Ref<Router> router = Router::Create();
  ASSERT_TRUE(router->AcceptInboundParcel(TextParcel(0, "0123456789")));
  ASSERT_TRUE(router->AcceptInboundParcel(TextParcel(1, "0123456789")));
  // Number 2 is missing, so parcel 3 is accepted but not counted: the status shows parcels 0 and
  // 1, with 2 * 10 = 20 bytes.
  ASSERT_TRUE(router->AcceptInboundParcel(TextParcel(3, "0123456789")));
  EXPECT_EQ(Status(*router).num_local_parcels, 2u);
  EXPECT_EQ(Status(*router).num_local_bytes, 20u);
  Ref<Router> other = Router::Create();
  ASSERT_TRUE(other->AcceptInboundParcel(TextParcel(0, "a")));
  ASSERT_TRUE(other->AcceptInboundParcel(TextParcel(1, "b")));
  // The length 3 says that the peer sent parcels 0 to 2. With just 0 and 1 here the closure is
  // accepted but not shown, as a reader could otherwise take the route for finished too early.
  ASSERT_TRUE(other->AcceptRouteClosureFrom(LinkType::kCentral, 3));
  EXPECT_EQ(Status(*other).flags, 0u);  // Parcel 2 is still to come.
  ASSERT_TRUE(other->AcceptInboundParcel(TextParcel(2, "c")));
  EXPECT_EQ(Status(*other).flags, NEXO_PORTAL_STATUS_PEER_CLOSED);
  // Hearing the same final length again is harmless; a different one contradicts what is already
  // fixed and is refused.
  EXPECT_TRUE(other->AcceptRouteClosureFrom(LinkType::kCentral, 3));
  EXPECT_FALSE(other->AcceptRouteClosureFrom(LinkType::kCentral, 2));
  for (const char* text : {"a", "b", "c"}) EXPECT_EQ(GetText(*other), text);
  EXPECT_EQ(Status(*other).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);

  // A lost route keeps the ready head and drops what lies past the gap.
  ASSERT_TRUE(router->AcceptRouteDisconnectedFrom(LinkType::kCentral));
  EXPECT_EQ(Status(*router).num_local_parcels, 2u);
  GetText(*router);
  GetText(*router);
  EXPECT_EQ(Status(*router).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
}

TEST(RouterTest, ZeroLengthClosureOnAnEmptyQueueIsDeadAtOnce) {
  Ref<Router> router = Router::Create();
  // A length of 0 is already met both by what has arrived and by what has been read, so the closed
  // and the dead condition hold together with no read in between.
  ASSERT_TRUE(router->AcceptRouteClosureFrom(LinkType::kCentral, 0));
  EXPECT_EQ(Status(*router).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
}

// A refused parcel that carries the receiver's own peer closes that peer,
// whose closure comes straight back to the receiver: destroying it under
// the receiver's lock would deadlock.
TEST(RouterTest, RefusedParcelCarryingThePeerIsDestroyedUnlocked) {
  auto [a, b] = Router::OpenPortals();
  // This takes sequence number 0, which makes the hand-built parcel 0 below a duplicate that `b`
  // has to refuse.
  ASSERT_EQ(PutText(*a, "first"), NEXO_RESULT_OK);
  auto duplicate = TextParcel(0, "again");
  std::vector<Ref<APIObject>> objects;
  // The parcel gets its own reference to `a`. Destroying the refused parcel closes `a`, which is
  // why the test closes only `b` at the end.
  objects.push_back(WrapRefCounted<APIObject>(a.get()));
  duplicate->SetObjects(std::move(objects));
  EXPECT_FALSE(b->AcceptInboundParcel(std::move(duplicate)));
  // The closure that comes back counts one sent parcel, so "first" stays readable and DEAD shows
  // only after it has been read.
  EXPECT_EQ(GetText(*b), "first");
  EXPECT_EQ(Status(*b).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(b->Close(), NEXO_RESULT_OK);
}

// What a trap handler saw, reached through the address given as the trap's context. It lives on
// the test's stack and does not own `portal`, so its traps must have fired or been removed before
// the test returns. `flags` gets an entry for each event, `read` only for those that are not
// removals.
struct TrapProbe {
  Router* portal;
  std::vector<std::string> read;
  std::vector<uint32_t> flags;
};

// Reads from the portal inside the handler: only possible once the router
// released its lock.
void ReadInHandler(const NexoTrapEvent* event) {
  auto* probe = reinterpret_cast<TrapProbe*>(event->context);
  probe->flags.push_back(event->condition_flags);
  // A removal comes while the portal is being closed or merged and announces no parcel, so it is
  // only recorded.
  if (!(event->condition_flags & NEXO_TRAP_REMOVED)) {
    probe->read.push_back(GetText(*probe->portal));
  }
}

TEST(RouterTest, TrapsFireAfterUnlocking) {
  auto [a, b] = Router::OpenPortals();
  TrapProbe probe{b.get(), {}, {}};
  NexoTrapConditions conditions{sizeof(conditions),
                                NEXO_TRAP_ABOVE_MIN_LOCAL_PARCELS, 0, 1, 0};
  ASSERT_EQ(b->Trap(conditions, &ReadInHandler,
                    reinterpret_cast<uintptr_t>(&probe), nullptr, nullptr),
            NEXO_RESULT_OK);
  ASSERT_EQ(PutText(*a, "x"), NEXO_RESULT_OK);
  EXPECT_TRUE(probe.read.empty());  // One parcel is not above a minimum of 1.
  // The second parcel makes the count 2, which is above 1. The handler runs within this Put and
  // takes "x", leaving "y" at the head.
  ASSERT_EQ(PutText(*a, "y"), NEXO_RESULT_OK);
  ASSERT_EQ(probe.read.size(), 1u);
  EXPECT_EQ(probe.read[0], "x");

  NexoTrapConditions new_parcel{sizeof(new_parcel), NEXO_TRAP_NEW_LOCAL_PARCEL,
                                0, 0, 0};
  ASSERT_EQ(b->Trap(new_parcel, &ReadInHandler,
                    reinterpret_cast<uintptr_t>(&probe), nullptr, nullptr),
            NEXO_RESULT_OK);
  ASSERT_EQ(PutText(*a, "z"), NEXO_RESULT_OK);
  // Exactly one more read shows that the first trap was spent when it fired: "y" and "z" make 2
  // parcels again, so it would otherwise have read as well. The new trap reacts to "z", but its
  // handler gets the head, "y".
  ASSERT_EQ(probe.read.size(), 2u);
  EXPECT_EQ(probe.read[1], "y");

  // Closing removes a pending trap with the removed flag.
  NexoTrapConditions dead{sizeof(dead), NEXO_TRAP_DEAD, 0, 0, 0};
  ASSERT_EQ(b->Trap(dead, &ReadInHandler, reinterpret_cast<uintptr_t>(&probe),
                    nullptr, nullptr),
            NEXO_RESULT_OK);
  // `a` is still open, so the trap for DEAD has not fired and is pending when the portal closes.
  // Closing here also makes sure that no trap still points at `probe` when the test ends.
  EXPECT_EQ(b->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(probe.flags.back(), NEXO_TRAP_REMOVED);
  EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
}

TEST(RouterTest, UnreadBoundRefusesBeforeSpendingANumber) {
  // The lowered limit is tied to this object's scope, so it has to stay alive for the whole test.
  Router::ScopedMaxUnreadParcelsForTesting limit(1000);
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(PutText(*a, std::to_string(i)), NEXO_RESULT_OK) << i;
  }
  // The refused put keeps the portal it carried.
  NexoHandle carried = ReleaseAsHandle(c);
  EXPECT_EQ(a->Put("x", 1, &carried, 1), NEXO_RESULT_RESOURCE_EXHAUSTED);
  void* data = nullptr;
  size_t size = 1;
  uintptr_t ticket = 0;
  // A put can be begun while the far queue is full; the bound is checked at EndPut. The refusal
  // there leaves the ticket valid, and the same ticket is committed once there is room.
  ASSERT_EQ(a->BeginPut(0, &data, &size, &ticket), NEXO_RESULT_OK);
  EXPECT_EQ(a->EndPut(ticket, 1, nullptr, 0, 0),
            NEXO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(Status(*b).num_local_parcels, 1000u);
  EXPECT_EQ(GetText(*b), "0");
  // One read made room for exactly one more, numbered right after 999.
  ASSERT_EQ(a->EndPut(ticket, 1, nullptr, 0, 0), NEXO_RESULT_OK);
  // One read left 999 parcels and the commit made it 1000 again, so the bound is reached once
  // more.
  EXPECT_EQ(PutText(*a, "late"), NEXO_RESULT_RESOURCE_EXHAUSTED);
  // `c` went into the refused put as a handle. That it still receives from `d` shows the refusal
  // neither closed nor moved it.
  PutText(*d, "still mine");
  EXPECT_EQ(GetText(*c), "still mine");
  EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
  // PEER_CLOSED needs every parcel up to the final length to have arrived. Had one of the refused
  // puts spent a number, there would be a gap and the flag would be missing.
  EXPECT_EQ(Status(*b).flags, NEXO_PORTAL_STATUS_PEER_CLOSED);
  for (int i = 1; i < 1000; ++i) ASSERT_EQ(GetText(*b), std::to_string(i));
  // The parcel from the two-phase put comes last. Its single byte was never written by the test
  // and is expected to read as zero.
  EXPECT_EQ(GetText(*b), std::string(1, '\0'));
  EXPECT_EQ(Status(*b).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  APIObject::TakeFromHandle(carried);
  for (Router* r : {b.get(), c.get(), d.get()}) {
    EXPECT_EQ(r->Close(), NEXO_RESULT_OK);
  }
}

TEST(RouterTest, UnreadBoundHoldsAcrossABypassedMerge) {
  Router::ScopedMaxUnreadParcelsForTesting limit(3);
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  // This one waits unread in `b` and moves on to `d` with the merge. With "1" and "2" it makes 3
  // unread parcels at `d`, the whole limit, so "3" is refused until one is read.
  ASSERT_EQ(PutText(*a, "0"), NEXO_RESULT_OK);
  ASSERT_EQ(b->MergeRoute(c), NEXO_RESULT_OK);
  ASSERT_EQ(PutText(*a, "1"), NEXO_RESULT_OK);
  ASSERT_EQ(PutText(*a, "2"), NEXO_RESULT_OK);
  // The parcel that crossed the bridge counts against the far end too.
  EXPECT_EQ(PutText(*a, "3"), NEXO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(GetText(*d), "0");
  EXPECT_EQ(PutText(*a, "3"), NEXO_RESULT_OK);
  for (const char* text : {"1", "2", "3"}) EXPECT_EQ(GetText(*d), text);
  EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(d->Close(), NEXO_RESULT_OK);
}

TEST(RouterTest, MergeRefusals) {
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  // Joining a portal to its own peer, or to itself, would close the route into a ring with no
  // outer ends.
  EXPECT_EQ(a->MergeRoute(b), NEXO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(a->MergeRoute(a), NEXO_RESULT_INVALID_ARGUMENT);
  ASSERT_EQ(PutText(*c, "moved"), NEXO_RESULT_OK);
  // `c` has sent a parcel and can no longer be merged. `d` has only received one, which does not
  // stand in the way: unread parcels travel on over the merged route.
  EXPECT_EQ(b->MergeRoute(c), NEXO_RESULT_FAILED_PRECONDITION);
  EXPECT_EQ(b->MergeRoute(d), NEXO_RESULT_OK);
  for (Router* r : {a.get(), c.get()}) EXPECT_EQ(r->Close(), NEXO_RESULT_OK);
}

// A connection's initial portals have no link until the connection is up;
// a pipe merged with one before then carries traffic both ways once the
// link arrives, whichever end of the link is set first.
TEST(RouterTest, AMergeWaitsForTheOutwardLinkThatComesLater) {
  // Either end may get its link first, and the parcels waiting at the merged end must get through
  // in both cases, so the whole scenario runs once for each order.
  for (const bool merged_end_first : {true, false}) {
    SCOPED_TRACE(merged_end_first ? "merged end linked first"
                                  : "far end linked first");
    auto [a, b] = Router::OpenPortals();
    Ref<Router> initial = Router::Create();
    Ref<Router> far = Router::Create();
    ASSERT_EQ(PutText(*a, "early"), NEXO_RESULT_OK);
    ASSERT_EQ(b->MergeRoute(initial), NEXO_RESULT_OK);
    // "early" was in `b` before the merge, while this one is sent into a bridge whose far side has
    // no link. Both must wait, in order, and `far` sees nothing yet.
    ASSERT_EQ(PutText(*a, "before the link"), NEXO_RESULT_OK);
    NexoResult result = NEXO_RESULT_OK;
    GetText(*far, &result);
    EXPECT_EQ(result, NEXO_RESULT_UNAVAILABLE);
    // The first link of the pair belongs to the first router named, so `to_far` goes to `initial`
    // and `to_initial` to `far`.
    auto [to_far, to_initial] = LocalRouterLink::CreatePair(
        LinkType::kCentral, initial, far,
        LocalRouterLink::InitialState::kStable);
    if (merged_end_first) {
      initial->SetOutwardLink(std::move(to_far));
      far->SetOutwardLink(std::move(to_initial));
    } else {
      far->SetOutwardLink(std::move(to_initial));
      initial->SetOutwardLink(std::move(to_far));
    }
    ASSERT_EQ(PutText(*a, "after the link"), NEXO_RESULT_OK);
    ASSERT_EQ(PutText(*far, "back"), NEXO_RESULT_OK);
    for (const char* text : {"early", "before the link", "after the link"}) {
      EXPECT_EQ(GetText(*far), text);
    }
    EXPECT_EQ(GetText(*a), "back");
    EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
    EXPECT_EQ(Status(*far).flags,
              NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
    EXPECT_EQ(far->Close(), NEXO_RESULT_OK);
  }
}

// A closed portal's parcels wait for its outward link and then leave with
// the closure behind them; a disconnected router never takes a link on.
TEST(RouterTest, AnOutwardLinkCarriesWhatWaitedAndADisconnectedRouterRefusesIt) {
  Ref<Router> lone = Router::Create();
  Ref<Router> peer = Router::Create();
  for (const char* text : {"one", "two", "three"}) {
    // Without a link a put still succeeds and the parcel is queued; the close below is likewise
    // accepted and kept until there is a link to send it over.
    ASSERT_EQ(PutText(*lone, text), NEXO_RESULT_OK);
  }
  EXPECT_EQ(lone->Close(), NEXO_RESULT_OK);
  auto [to_peer, to_lone] = LocalRouterLink::CreatePair(
      LinkType::kCentral, lone, peer, LocalRouterLink::InitialState::kStable);
  peer->SetOutwardLink(std::move(to_lone));
  // Linking the receiving end alone moves nothing. The parcels leave when `lone` gets its own end,
  // and the closure arrives with the final length 3.
  EXPECT_EQ(Status(*peer).num_local_parcels, 0u);
  lone->SetOutwardLink(std::move(to_peer));
  EXPECT_EQ(Status(*peer).num_local_parcels, 3u);
  EXPECT_EQ(Status(*peer).flags, NEXO_PORTAL_STATUS_PEER_CLOSED);
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_EQ(GetText(*peer), text);
  }
  EXPECT_EQ(Status(*peer).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  // Once the parcels and the closure are out, the closed router has no more use for its link and
  // must let it go.
  EXPECT_TRUE(lone->HasNoLinksForTesting());
  EXPECT_EQ(peer->Close(), NEXO_RESULT_OK);

  Ref<Router> cut = Router::Create();
  Ref<Router> other = Router::Create();
  ASSERT_TRUE(cut->AcceptRouteDisconnectedFrom(LinkType::kCentral));
  auto [to_other, to_cut] = LocalRouterLink::CreatePair(
      LinkType::kCentral, cut, other, LocalRouterLink::InitialState::kStable);
  other->SetOutwardLink(std::move(to_cut));
  cut->SetOutwardLink(std::move(to_other));
  EXPECT_TRUE(cut->HasNoLinksForTesting());
  // The refused link is not silently dropped: `other` already holds its end and has to learn that
  // nobody is there. Nothing was ever sent to it, so it is dead at once.
  EXPECT_EQ(Status(*other).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(cut->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(other->Close(), NEXO_RESULT_OK);
}

// Proxy notices for a router with no decaying link: refused, except a late
// notice once the route was cut.
TEST(RouterTest, ProxyNoticesWithoutADecayingLink) {
  Ref<Router> router = Router::Create();
  EXPECT_FALSE(router->StopProxying(0, 0));
  EXPECT_FALSE(router->NotifyProxyWillStop(0));
  ASSERT_TRUE(router->AcceptRouteDisconnectedFrom(LinkType::kCentral));
  EXPECT_TRUE(router->NotifyProxyWillStop(0));
  // The cut makes only the advance notice acceptable. StopProxying gives final lengths for a
  // decaying link, and there is still none.
  EXPECT_FALSE(router->StopProxying(0, 0));
  EXPECT_EQ(router->Close(), NEXO_RESULT_OK);
}

TEST(RouterTest, BridgeBypassKeepsOrderAndLeavesTheBridgeWithoutLinks) {
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  ASSERT_EQ(PutText(*a, "in flight 0"), NEXO_RESULT_OK);
  ASSERT_EQ(PutText(*a, "in flight 1"), NEXO_RESULT_OK);
  ASSERT_EQ(b->MergeRoute(c), NEXO_RESULT_OK);
  // This must not overtake the two parcels that were at `b` when the merge began, even if it takes
  // the direct way to `d`. "back" checks the other direction.
  ASSERT_EQ(PutText(*a, "after"), NEXO_RESULT_OK);
  ASSERT_EQ(PutText(*d, "back"), NEXO_RESULT_OK);
  EXPECT_EQ(GetText(*d), "in flight 0");
  EXPECT_EQ(GetText(*d), "in flight 1");
  EXPECT_EQ(GetText(*d), "after");
  EXPECT_EQ(GetText(*a), "back");
  EXPECT_TRUE(b->HasNoLinksForTesting());
  EXPECT_TRUE(c->HasNoLinksForTesting());
  // A bypassed bridge half looks fresh, but is never merged again.
  auto [e, f] = Router::OpenPortals();
  // Refused in both roles, as the portal that merges and as the one merged into. `e` is unharmed
  // by this and is closed normally below.
  EXPECT_EQ(b->MergeRoute(e), NEXO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(e->MergeRoute(c), NEXO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(Status(*d).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  for (Router* r : {d.get(), e.get(), f.get()}) {
    EXPECT_EQ(r->Close(), NEXO_RESULT_OK);
  }
}

// A merge spends both portals: their traps are removed as at a close, so
// that whoever installed them gets its context back.
TEST(RouterTest, MergingRemovesTheTrapsOfBothPortals) {
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  TrapProbe on_b{b.get(), {}, {}};
  TrapProbe on_c{c.get(), {}, {}};
  NexoTrapConditions peer_closed{sizeof(peer_closed), NEXO_TRAP_PEER_CLOSED, 0,
                                 0, 0};
  ASSERT_EQ(b->Trap(peer_closed, &ReadInHandler,
                    reinterpret_cast<uintptr_t>(&on_b), nullptr, nullptr),
            NEXO_RESULT_OK);
  ASSERT_EQ(c->Trap(peer_closed, &ReadInHandler,
                    reinterpret_cast<uintptr_t>(&on_c), nullptr, nullptr),
            NEXO_RESULT_OK);
  ASSERT_EQ(b->MergeRoute(c), NEXO_RESULT_OK);
  // The comparison is with a list of one element, so it also rules out a second event. The peers
  // are still open, so the traps had not fired before.
  EXPECT_EQ(on_b.flags, std::vector<uint32_t>{NEXO_TRAP_REMOVED});
  EXPECT_EQ(on_c.flags, std::vector<uint32_t>{NEXO_TRAP_REMOVED});
  ASSERT_EQ(PutText(*a, "across"), NEXO_RESULT_OK);
  EXPECT_EQ(GetText(*d), "across");
  // The far ends going away reach nobody through the removed traps.
  EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(d->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(on_b.flags.size(), 1u);
  EXPECT_EQ(on_c.flags.size(), 1u);
}

TEST(RouterTest, ClosureCrossesAMergedRoute) {
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  auto [e, f] = Router::OpenPortals();
  ASSERT_EQ(b->MergeRoute(c), NEXO_RESULT_OK);
  // The route is now a - b = c - d = e - f, with two bridges between the outer ends `a` and `f`.
  // Both a parcel and a closure have to cross them.
  ASSERT_EQ(d->MergeRoute(e), NEXO_RESULT_OK);
  ASSERT_EQ(PutText(*a, "three hops"), NEXO_RESULT_OK);
  EXPECT_EQ(GetText(*f), "three hops");
  EXPECT_EQ(f->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(Status(*a).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
}

// A portal whose peer closed before it was merged closes the merged route:
// the far end learns it, whichever of the two is merged into the other,
// after what the peer had sent; a route merged twice with both outer ends
// closed first keeps no links.
TEST(RouterTest, APeerClosedBeforeTheMergeClosesTheMergedRoute) {
  for (bool closed_side_first : {true, false}) {
    SCOPED_TRACE(closed_side_first ? "closed side merges" : "closed side merged");
    auto [a, b] = Router::OpenPortals();
    auto [c, d] = Router::OpenPortals();
    EXPECT_EQ(b->Close(), NEXO_RESULT_OK);
    // `a` is the portal whose peer has gone. Its known closure must pass through the merge to `d`,
    // whether `a` starts the merge or is the one merged into.
    ASSERT_EQ(closed_side_first ? a->MergeRoute(c) : c->MergeRoute(a),
              NEXO_RESULT_OK);
    EXPECT_EQ(Status(*d).flags,
              NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
    EXPECT_TRUE(a->HasNoLinksForTesting());
    EXPECT_TRUE(c->HasNoLinksForTesting());
    EXPECT_EQ(d->Close(), NEXO_RESULT_OK);
  }
  {
    // What the closed peer had sent still arrives, then the closure.
    auto [a, b] = Router::OpenPortals();
    auto [c, d] = Router::OpenPortals();
    // "reply" waits unread in `c` when its sender closes. The merge has to carry it to `a` ahead
    // of the closure, whose final length is 1; otherwise the reply would be lost.
    ASSERT_EQ(PutText(*d, "reply"), NEXO_RESULT_OK);
    EXPECT_EQ(d->Close(), NEXO_RESULT_OK);
    ASSERT_EQ(b->MergeRoute(c), NEXO_RESULT_OK);
    EXPECT_EQ(GetText(*a), "reply");
    EXPECT_EQ(Status(*a).flags,
              NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
    EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
  }
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  auto [x, y] = Router::OpenPortals();
  EXPECT_EQ(b->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(d->Close(), NEXO_RESULT_OK);
  // The remaining route is a = y - x = c, and the peers of `a` and `c` are both closed. Closures
  // come in from both sides and meet on the link between `x` and `y`, which must still be dropped
  // at both its ends.
  ASSERT_EQ(y->MergeRoute(a), NEXO_RESULT_OK);
  ASSERT_EQ(x->MergeRoute(c), NEXO_RESULT_OK);
  for (Router* r : {a.get(), c.get(), x.get(), y.get()}) {
    EXPECT_TRUE(r->HasNoLinksForTesting());
  }
}

TEST(RouterTest, ConcurrentMergesInOppositeOrderNeverDeadlock) {
  for (int round = 0; round < 200; ++round) {
    auto [a, b] = Router::OpenPortals();
    auto [c, d] = Router::OpenPortals();
    std::atomic<int> merged{0};
    // The init-captures are needed because C++17 does not let a lambda capture structured bindings
    // directly; they also give each thread its own references. The two threads name the same
    // portals in opposite order, so locks taken in argument order could deadlock, and the joins
    // below would then hang.
    std::thread first([&, b = b, c = c] {
      if (b->MergeRoute(c) == NEXO_RESULT_OK) ++merged;
    });
    std::thread second([&, b = b, c = c] {
      if (c->MergeRoute(b) == NEXO_RESULT_OK) ++merged;
    });
    first.join();
    second.join();
    // The first merge spends both portals, so the other thread's call has to be refused. Whichever
    // wins, the route from `a` to `d` must work.
    ASSERT_EQ(merged.load(), 1);
    ASSERT_EQ(PutText(*a, "through"), NEXO_RESULT_OK);
    ASSERT_EQ(GetText(*d), "through");
    EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
    EXPECT_EQ(d->Close(), NEXO_RESULT_OK);
  }
}

TEST(RouterTest, ThreeWritersKeepTheirOwnOrder) {
  constexpr int kPerWriter = 2000;
  auto [a, b] = Router::OpenPortals();
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    // `w` is copied because the loop changes it while the threads run; `a` is copied as a
    // reference to the router for each writer.
    writers.emplace_back([&, w, a = a] {
      for (int i = 0; i < kPerWriter; ++i) {
        // The writer goes in the top 8 bits and its counter in the low 24: writer 2 sending 5
        // gives 0x02000005. Counters stay below 2000, so they never reach the writer's bits.
        const uint32_t word = static_cast<uint32_t>(w << 24 | i);
        ASSERT_EQ(a->Put(&word, sizeof(word), nullptr, 0), NEXO_RESULT_OK);
      }
    });
  }
  std::vector<int> next(3, 0);
  int received = 0;
  while (received < 3 * kPerWriter) {
    uint32_t word = 0;
    size_t size = sizeof(word);
    NexoResult r = b->Get(0, &word, &size, nullptr, nullptr, nullptr);
    // The reader runs alongside the writers and may find the queue empty for a moment; that is no
    // failure, so it yields and tries again.
    if (r == NEXO_RESULT_UNAVAILABLE) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(r, NEXO_RESULT_OK);
    const int w = static_cast<int>(word >> 24);
    // Parcels of different writers may interleave freely, but those of one writer must come in
    // counting order with none lost or repeated, so each writer has its own expected counter.
    ASSERT_EQ(static_cast<int>(word & 0xffffff), next[w]) << w;
    ++next[w];
    ++received;
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(b->Close(), NEXO_RESULT_OK);
}

TEST(RouterTest, DestructionWithParcelsQueuedBothWaysReleasesEachOnce) {
  auto [a, b] = Router::OpenPortals();
  auto [c, d] = Router::OpenPortals();
  NexoHandle carried = ReleaseAsHandle(c);
  ASSERT_EQ(a->Put("x", 1, &carried, 1), NEXO_RESULT_OK);
  ASSERT_EQ(PutText(*b, "y"), NEXO_RESULT_OK);
  void* data = nullptr;
  size_t size = 3;
  uintptr_t ticket = 0;
  // Neither this put nor the get begun below is ever ended. The routers must release the reserved
  // parcel and the lent one themselves when they are destroyed.
  ASSERT_EQ(b->BeginPut(0, &data, &size, &ticket), NEXO_RESULT_OK);
  const void* view = nullptr;
  ASSERT_EQ(a->BeginGet(0, &view, &size, nullptr, nullptr, &ticket), 0u);
  // Now the parcel queued at `b` holds the last reference to the carried portal, so the portal's
  // end depends on that parcel alone.
  c.reset();
  // Closing ends the links; the parcels stay until the routers go.
  EXPECT_EQ(a->Close(), NEXO_RESULT_OK);
  EXPECT_EQ(b->Close(), NEXO_RESULT_OK);
  a.reset();
  // With `b` goes its unread parcel and with that the carried portal, whose closing is what `d`
  // observes.
  b.reset();
  // The carried portal was closed with the parcel that held it.
  EXPECT_EQ(Status(*d).flags,
            NEXO_PORTAL_STATUS_PEER_CLOSED | NEXO_PORTAL_STATUS_DEAD);
  EXPECT_EQ(d->Close(), NEXO_RESULT_OK);
}

}  // namespace
}  // namespace nexo
