/*
 * Drives the mDNS client with a fake socket and a mock clock, so packets arrive and time passes
 * only when a test says so. A test delivers a built packet through the socket, then compares the
 * cache with the short strings its delegates wrote down. Queries and refreshes are read back from
 * the socket's list of sent packets. Goodbyes, refreshes and transaction timeouts are checked just
 * before their moment, when nothing may have happened, and again at it. Tests on the fixture get a
 * client that is already listening; the start and metric tests do without it.
 */
#include "net/dns/mdns_client.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "base/timer/timer.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/mdns_client_impl.h"
#include "net/dns/mdns_test_util.h"
#include "net/dns/record_rdata.h"

namespace net {
namespace {

constexpr uint16_t kA = dns_protocol::kTypeA;
constexpr uint16_t kAaaa = dns_protocol::kTypeAAAA;
constexpr uint16_t kPtr = dns_protocol::kTypePTR;
constexpr uint16_t kNsec = dns_protocol::kTypeNSEC;

// Gives the text that the expected event lists are written in, so a change of wording here changes
// what they must say. A null record becomes "none", and a type without a branch of its own shows
// only its number.
std::string Describe(const ParsedRecord* record) {
  if (!record) return "none";
  if (record->type() == kA) {
    return record->rdata<ARecordRdata>()->address().ToString();
  }
  if (record->type() == kAaaa) {
    return record->rdata<AaaaRecordRdata>()->address().ToString();
  }
  if (record->type() == kPtr) return record->rdata<PtrRecordRdata>()->ptrdomain();
  return "type " + std::to_string(record->type());
}

// Writes what it hears as "added 192.0.2.1", "removed ...", "nsec".
class RecordingListenerDelegate : public MdnsListenerDelegate {
 public:
  void OnRecordUpdate(MdnsUpdateType update,
                      const ParsedRecord* record) override {
    // Indexed by the numeric value of the update, so the names must stay in the order of
    // MdnsUpdateType.
    static const char* const kNames[] = {"added", "changed", "removed",
                                         "nochange"};
    events.push_back(std::string(kNames[static_cast<int>(update)]) + " " +
                     Describe(record));
    // Runs last, after the event is stored, because a test may destroy the listener from here. The
    // delegate itself belongs to the test and outlives that.
    if (on_update) on_update();
  }
  void OnNsecRecord(const std::string& name, unsigned type) override {
    events.push_back("nsec " + name + " " + std::to_string(type));
  }
  void OnCachePurged() override { events.push_back("purged"); }

  std::vector<std::string> events;
  std::function<void()> on_update;
};

// Keeps one listening client on one fake socket for a whole test. Cache, clock and sent packets
// therefore carry over from one step of a test to the next.
class MdnsClientTest : public testing::Test {
 protected:
  void SetUp() override {
    // The socket has to be in the factory before the start: a connection that gets no socket fails
    // with ERR_FAILED.
    socket_ = factory_.AddSocket();
    ASSERT_EQ(OK, client_.StartListening(&factory_));
  }

  // Tests look at events and cache right after this call without running any task, so they rely on
  // the packet being handled completely before Deliver returns.
  void Receive(const MdnsPacketBuilder& packet) {
    socket_->Deliver(packet.Build());
  }

  std::unique_ptr<MdnsRecordListener> Listen(
      uint16_t type, const std::string& name,
      RecordingListenerDelegate* delegate) {
    std::unique_ptr<MdnsRecordListener> listener =
        client_.CreateListener(type, name, delegate);
    // A listener hears nothing until it is started, so a failed start is reported here rather than
    // showing up later as a missing event.
    EXPECT_TRUE(listener->Start());
    return listener;
  }

  // Usable only while the client listens, since core() is null otherwise.
  size_t CacheSize() { return client_.core()->cache_for_testing().size(); }

  // Declared before the client because the client's initializer takes its clocks from here; being
  // destroyed in reverse order, the client also goes first.
  base::MockTimeEnvironment env_;
  FakeMdnsSocketFactory factory_;
  std::shared_ptr<FakeMdnsSocketState> socket_;
  // The wall clock, which dates records, and the tick clock, which drives the cleanup timer, come
  // from the same environment, so FastForwardBy moves both together.
  MdnsClientImpl client_{env_.GetMockClock(),
                         std::make_unique<base::OneShotTimer>(
                             env_.GetMockTickClock())};
};

TEST(MdnsClientStartTest, NoSocketLeavesTheClientNotListening) {
  base::MockTimeEnvironment env;
  FakeMdnsSocketFactory factory;
  MdnsClientImpl client(env.GetMockClock(),
                        std::make_unique<base::OneShotTimer>());
  // With an empty factory there is no socket whose error could be passed on, so the result is the
  // connection's default, ERR_FAILED.
  EXPECT_EQ(ERR_FAILED, client.StartListening(&factory));
  EXPECT_FALSE(client.IsListening());
  factory.AddSocket();
  // The same client object is started again, which shows that a failed start leaves nothing behind
  // that blocks the next one.
  EXPECT_EQ(OK, client.StartListening(&factory));
  EXPECT_TRUE(client.IsListening());
  client.StopListening();
  EXPECT_FALSE(client.IsListening());
}

// What one received packet leaves in the cache and tells an A listener of
// "host.local".
TEST_F(MdnsClientTest, PacketTable) {
  // One row: the packet, the number of records cached after it, and the exact events of the
  // listener. An empty event list means that the listener must stay silent.
  struct Case {
    const char* description;
    MdnsPacketBuilder packet;
    size_t cached;
    std::vector<std::string> events;
  };
  std::vector<uint8_t> cut_record = MdnsPacketBuilder::Name("host.local");
  cut_record.push_back(0);  // The type breaks off: the reader cannot move.
  // In the first row 0x0000 leaves the response bit clear, which makes the packet a query. 0x8001
  // is the cache-flush bit 0x8000 on top of class 1 (IN), so it still counts as IN, while class 3
  // does not. In the third row the names differ only in case and share one cache entry; the one
  // event carries the second address but still says "added", as the name was new before the
  // packet.
  Case cases[] = {
      {"a query is ignored even with answers",
       std::move(MdnsPacketBuilder(0x0000).Add(
           "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"))),
       0,
       {}},
      {"IN with the cache-flush bit is kept, class 3 dropped",
       std::move(MdnsPacketBuilder()
                     .Add("host.local", kA, MdnsPacketBuilder::A("192.0.2.1"),
                          120, 0x8001)
                     .Add("other.local", kA, MdnsPacketBuilder::A("192.0.2.3"),
                          120, 3)),
       1,
       {"added 192.0.2.1"}},
      {"two A records: the second stays, one report with the first kind",
       std::move(
           MdnsPacketBuilder()
               .Add("host.local", kA, MdnsPacketBuilder::A("192.0.2.1"))
               .Add("HOST.local", kA, MdnsPacketBuilder::A("192.0.2.2"))),
       1,
       {"added 192.0.2.2"}},
      {"authority and additional records are read too",
       std::move(MdnsPacketBuilder()
                     .Add("x.local", kAaaa,
                          MdnsPacketBuilder::A("2001:db8::1"), 120, 1, 1)
                     .Add("host.local", kA, MdnsPacketBuilder::A("192.0.2.4"),
                          120, 1, 2)),
       2,
       {"added 192.0.2.4"}},
      {"a stuck reader ends the packet, records before it still count",
       std::move(MdnsPacketBuilder()
                     .Add("host.local", kA, MdnsPacketBuilder::A("192.0.2.5"))
                     .AddBrokenAnswer(cut_record)),
       1,
       {"added 192.0.2.5"}},
  };
  // Every row gets its own client, socket and delegate, so that no record or event of an earlier
  // row counts in a later one.
  for (Case& c : cases) {
    MdnsClientImpl client(env_.GetMockClock(),
                          std::make_unique<base::OneShotTimer>(
                              env_.GetMockTickClock()));
    FakeMdnsSocketFactory factory;
    auto socket = factory.AddSocket();
    ASSERT_EQ(OK, client.StartListening(&factory));
    RecordingListenerDelegate delegate;
    std::unique_ptr<MdnsRecordListener> listener =
        client.CreateListener(kA, "host.local", &delegate);
    // Started before the delivery, so the events can only come from the packet and not from
    // records cached earlier.
    ASSERT_TRUE(listener->Start());
    socket->Deliver(c.packet.Build());
    EXPECT_EQ(c.cached, client.core()->cache_for_testing().size())
        << c.description;
    EXPECT_EQ(c.events, delegate.events) << c.description;
  }
}

// The query on the wire: ID 0, no flags, one question of class IN, nothing
// else. A name without a label form sends nothing.
TEST_F(MdnsClientTest, QueryWireFormat) {
  ASSERT_TRUE(client_.core()->SendQuery(kA, "ab.local"));
  ASSERT_EQ(1u, socket_->sent.size());
  // The question is the name as length-prefixed labels (2 "ab", 5 "local", 0 for the root), then
  // type 1 and class 1 in network byte order: 12 bytes of header, 10 of name and 4 of type and
  // class, 26 in total.
  const std::vector<uint8_t> expected = {
      0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,                       // header
      2, 'a', 'b', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 1, 0, 1};  // question
  EXPECT_EQ(expected, socket_->sent[0].first);
  // The two dots enclose an empty label. The next name fails on length: a label holds at most 63
  // bytes and this one has 64.
  EXPECT_FALSE(client_.core()->SendQuery(kA, "a..local"));
  EXPECT_FALSE(client_.core()->SendQuery(kA, std::string(64, 'x') + ".local"));
  EXPECT_EQ(1u, socket_->sent.size());
}

// A goodbye keeps the record one second more; the sweep then reports it.
TEST_F(MdnsClientTest, GoodbyeRemovesTheRecordOneSecondLater) {
  RecordingListenerDelegate delegate;
  auto listener = Listen(kA, "host.local", &delegate);
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"), 120)));
  // TTL 0 is the goodbye. It is not reported when it arrives, so the list checked next still holds
  // only the first event.
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"), 0)));
  EXPECT_EQ(std::vector<std::string>{"added 192.0.2.1"}, delegate.events);
  // Stops one millisecond short of the second: the record must still be cached here and be gone
  // after the next step.
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(999));
  EXPECT_EQ(1u, CacheSize());
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(0u, CacheSize());
  EXPECT_EQ((std::vector<std::string>{"added 192.0.2.1", "removed 192.0.2.1"}),
            delegate.events);
}

// A record whose type the NSEC bitmap lacks is taken out and reported; the
// listeners of the missing type hear of the denial, those of listed types
// nothing.
TEST_F(MdnsClientTest, NsecDeniesMissingTypes) {
  RecordingListenerDelegate a_delegate, aaaa_delegate;
  auto a_listener = Listen(kA, "host.local", &a_delegate);
  auto aaaa_listener = Listen(kAaaa, "host.local", &aaaa_delegate);
  Receive(std::move(
      MdnsPacketBuilder()
          .Add("host.local", kA, MdnsPacketBuilder::A("192.0.2.1"))
          .Add("host.local", kAaaa, MdnsPacketBuilder::A("2001:db8::1"))));
  // The bitmap lists A only, so it denies AAAA, for which a record was cached a moment ago.
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kNsec, MdnsPacketBuilder::Nsec("host.local", {kA}))));
  // The A listener hears neither a removal nor a denial, because its type is in the bitmap.
  EXPECT_EQ(std::vector<std::string>{"added 192.0.2.1"}, a_delegate.events);
  // The order matters: the removal of the cached record comes before the denial. The 28 is the
  // number of type AAAA.
  EXPECT_EQ((std::vector<std::string>{"added 2001:db8::1",
                                      "removed 2001:db8::1",
                                      "nsec host.local 28"}),
            aaaa_delegate.events);
  std::vector<const ParsedRecord*> records;
  // No time has passed since the NSEC record came, so the AAAA record must have been taken out at
  // once and not by a timed sweep.
  client_.core()->QueryCache(kAaaa, "host.local", &records);
  EXPECT_TRUE(records.empty());
}

// A listener that goes during its own notification does not break the walk;
// its registry entry goes on a later task.
TEST_F(MdnsClientTest, ListenerRemovedDuringItsNotification) {
  RecordingListenerDelegate first, second;
  auto first_listener = Listen(kA, "host.local", &first);
  auto second_listener = Listen(kA, "host.local", &second);
  // Each callback destroys the listener that is being notified, while the core is still walking
  // the list that holds it. The second listener must be reached even though the first entry has
  // just gone.
  first.on_update = [&] { first_listener.reset(); };
  second.on_update = [&] { second_listener.reset(); };
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"))));
  EXPECT_EQ(1u, first.events.size());
  EXPECT_EQ(1u, second.events.size());
  // Both listeners share one name and type and so one registry entry. It is still there, though
  // empty, until the posted cleanup runs in RunUntilIdle.
  EXPECT_EQ(1u, client_.core()->registry_size_for_testing());
  env_.RunUntilIdle();
  EXPECT_EQ(0u, client_.core()->registry_size_for_testing());
}

// Over its limit the cache is swept at once, and everything is reported.
TEST_F(MdnsClientTest, OverfilledCacheIsEmptiedAtOnce) {
  // With a limit of 1 the second record of the packet overfills the cache.
  client_.core()->mutable_cache_for_testing()->SetEntryLimitForTesting(1);
  RecordingListenerDelegate delegate;
  auto listener = Listen(kA, "host.local", &delegate);
  Receive(std::move(
      MdnsPacketBuilder()
          .Add("host.local", kA, MdnsPacketBuilder::A("192.0.2.1"))
          .Add("other.local", kA, MdnsPacketBuilder::A("192.0.2.2"))));
  // Runs the tasks that are due without waiting for a TTL, so the sweep cannot be the ordinary
  // expiry.
  env_.RunUntilIdle();
  EXPECT_EQ(0u, CacheSize());
  // The other record is swept as well, but its removal has no listener under its name and does not
  // show here.
  EXPECT_EQ((std::vector<std::string>{"added 192.0.2.1", "removed 192.0.2.1"}),
            delegate.events);
}

// With active refresh a record of TTL 120 s seen at T is asked for again at
// T + 102 s and T + 114 s; a new update moves the schedule, a goodbye or
// turning refresh off stops it.
TEST_F(MdnsClientTest, ActiveRefreshAt85And95PercentOfTheTtl) {
  RecordingListenerDelegate delegate;
  auto listener = Listen(kA, "host.local", &delegate);
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"), 120)));
  // Turned on after the record was seen: scheduled at once.
  listener->SetActiveRefresh(true);
  const auto us = [](int64_t v) { return base::TimeDelta::FromMicroseconds(v); };
  // 102 s is 85 percent of 120 s. Stopping one microsecond earlier shows that the first query is
  // not early; the 12 s added further down lead to 114 s, which is 95 percent.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(102) - us(1));
  EXPECT_EQ(0u, socket_->sent.size());
  env_.FastForwardBy(us(1));
  EXPECT_EQ(1u, socket_->sent.size());
  env_.FastForwardBy(base::TimeDelta::FromSeconds(12));
  EXPECT_EQ(2u, socket_->sent.size());

  // A repeat at T2 moves both runs to T2 + 102 s and T2 + 114 s.
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"), 120)));
  // T2 is T + 114 s, so this step also passes T + 120 s, where the record would have expired
  // without the repeat. The final event list has no removal for that moment.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(101));
  EXPECT_EQ(2u, socket_->sent.size());
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(3u, socket_->sent.size());
  // Off: the run at T2 + 114 s is cancelled.
  listener->SetActiveRefresh(false);
  // Leads to T2 + 122 s, past the cancelled run and past the expiry at T2 + 120 s, which gives the
  // first "removed" event.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(20));
  EXPECT_EQ(3u, socket_->sent.size());

  // The record expired meanwhile. Seen anew with refresh on, then a
  // goodbye: nothing more is asked.
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"), 120)));
  listener->SetActiveRefresh(true);
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"), 0)));
  // Long enough for both refresh runs of the new record, had the goodbye not cancelled them. The
  // second "removed" event comes one second into this step.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(200));
  EXPECT_EQ(3u, socket_->sent.size());
  // The repeat at T2 brought the same data and leaves no entry of its own.
  EXPECT_EQ((std::vector<std::string>{"added 192.0.2.1", "removed 192.0.2.1",
                                      "added 192.0.2.1", "removed 192.0.2.1"}),
            delegate.events);
}

// Collects the results of a transaction in order. Callbacks are bound to its address, so it has to
// outlive the transaction; the tests declare it first for that reason of order.
struct TransactionOutcome {
  std::vector<std::string> results;
  void Record(MdnsTransactionResult result, const ParsedRecord* record) {
    static const char* const kNames[] = {"record", "done", "noresults",
                                         "nsec"};
    std::string text = kNames[static_cast<int>(result)];
    // Results such as "done" carry no record and stay a bare word.
    if (record) text += " " + Describe(record);
    results.push_back(text);
  }
};

// Transactions over a cache holding two PTR records of "_svc.local" and an
// NSEC record of "host.local" that lists only A.
TEST_F(MdnsClientTest, TransactionTable) {
  // Filled once for the whole table. Each row moves the clock on by three seconds, so the row that
  // needs the NSEC record last, the sixth, starts 15 s after this packet.
  Receive(std::move(
      MdnsPacketBuilder()
          .Add("_svc.local", kPtr, MdnsPacketBuilder::Name("one._svc.local"))
          .Add("_svc.local", kPtr, MdnsPacketBuilder::Name("two._svc.local"))
          .Add("host.local", kNsec,
               MdnsPacketBuilder::Nsec("host.local", {kA}))));
  constexpr int kSingle = MdnsTransactionFlags::SingleResult;
  constexpr int kCache = MdnsTransactionFlags::QueryCache;
  constexpr int kNetwork = MdnsTransactionFlags::QueryNetwork;
  // during_start lists what arrives before Start returns, after_timeout everything up to three
  // seconds later. Rows that end without a record differ by flag: "noresults" with SingleResult,
  // "done" without it.
  const struct {
    const char* description;
    uint16_t type;
    const char* name;
    int flags;
    std::vector<std::string> during_start;
    size_t queries_sent;
    std::vector<std::string> after_timeout;
  } kCases[] = {
      {"single result from the cache: the first only, nothing sent", kPtr,
       "_svc.local", kSingle | kCache | kNetwork,
       {"record one._svc.local"}, 0, {"record one._svc.local"}},
      {"every cached record, then done", kPtr, "_svc.local", kCache,
       {"record one._svc.local", "record two._svc.local", "done"}, 0,
       {"record one._svc.local", "record two._svc.local", "done"}},
      {"cache only, nothing cached", kA, "none.local", kCache, {"done"}, 0,
       {"done"}},
      {"cache only, single result, nothing cached", kA, "none.local",
       kCache | kSingle, {"noresults"}, 0, {"noresults"}},
      {"a cached NSEC lacking the type", kAaaa, "host.local", kCache | kNetwork,
       {"nsec"}, 0, {"nsec"}},
      {"a cached NSEC listing the type asks the network", kA, "host.local",
       kSingle | kCache | kNetwork, {}, 1, {"noresults"}},
      {"no answer: done after three seconds", kA, "none.local", kNetwork, {}, 1,
       {"done"}},
  };
  for (const auto& c : kCases) {
    // The socket is shared by the rows, so its list is cleared to let queries_sent count this row
    // alone.
    socket_->sent.clear();
    TransactionOutcome outcome;
    std::unique_ptr<MdnsTransaction> transaction = client_.CreateTransaction(
        c.type, c.name, c.flags,
        base::BindReusable(&TransactionOutcome::Record, &outcome));
    EXPECT_TRUE(transaction->Start()) << c.description;
    // Checked before the clock moves: cached answers reach the callback inside Start itself.
    EXPECT_EQ(c.during_start, outcome.results) << c.description;
    EXPECT_EQ(c.queries_sent, socket_->sent.size()) << c.description;
    // One microsecond short of the timeout nothing may be added. For rows that were finished in
    // Start, the check after the last microsecond shows that the timeout brings no second ending.
    env_.FastForwardBy(base::TimeDelta::FromSeconds(3) -
                       base::TimeDelta::FromMicroseconds(1));
    EXPECT_EQ(c.during_start, outcome.results) << c.description;
    env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
    EXPECT_EQ(c.after_timeout, outcome.results) << c.description;
  }
}

// An answer from the network ends a single-result transaction, whose
// callback may destroy it; a name without a label form cannot start.
TEST_F(MdnsClientTest, TransactionAnsweredFromTheNetwork) {
  TransactionOutcome outcome;
  // Declared empty first, because the callback needs the address of this pointer before the
  // transaction exists.
  std::unique_ptr<MdnsTransaction> transaction;
  transaction = client_.CreateTransaction(
      kA, "host.local",
      MdnsTransactionFlags::SingleResult | MdnsTransactionFlags::QueryNetwork,
      base::BindReusable(
          [](TransactionOutcome* outcome,
             std::unique_ptr<MdnsTransaction>* transaction,
             MdnsTransactionResult result, const ParsedRecord* record) {
            outcome->Record(result, record);
            // Destroys the transaction while its own callback runs, so the transaction may not
            // touch its members once the callback has returned.
            transaction->reset();
          },
          &outcome, &transaction));
  ASSERT_TRUE(transaction->Start());
  EXPECT_EQ(1u, socket_->sent.size());
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.8"))));
  EXPECT_EQ(std::vector<std::string>{"record 192.0.2.8"}, outcome.results);
  EXPECT_EQ(nullptr, transaction);
  // Passes the three-second timeout, which must not fire for a transaction that is gone.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(1u, outcome.results.size());

  auto bad = client_.CreateTransaction(
      kA, "a..local", MdnsTransactionFlags::QueryNetwork,
      base::BindReusable(&TransactionOutcome::Record, &outcome));
  // SendQuery refuses the empty label, and Start passes that on as false.
  EXPECT_FALSE(bad->Start());
}

// Yields 0 for a histogram that does not exist yet, so the count taken before the first sample is
// valid. The exact name comparison settles which histogram counts, whatever else the filter lets
// through.
int64_t SamplesOf(const std::string& name, int32_t value) {
  for (base::HistogramBase* histogram : base::StatisticsRecorder::FilterByName(
           base::StatisticsRecorder::ListHistograms(), name, true)) {
    if (histogram->histogram_name() == name) {
      return histogram->SnapshotAll()->GetCount(value);
    }
  }
  return 0;
}

TEST(MdnsQueryMetricTest, NameTable) {
  auto recorder = base::StatisticsRecorder::CreateTemporaryForTesting();
  // The endings are compared with case: "LOCAL" turns a printer or UUID name into Other. The
  // hexadecimal digits of a UUID may have either case, but the UUID must be the whole first part,
  // so a leading "x" also leads to Other.
  const struct {
    const char* name;
    const char* histogram;
  } kCases[] = {
      {"tv._talviocast._tcp.local", "Network.Mdns.Talviocast"},
      {"_printer._tcp.local", "Network.Mdns.PrintScan"},
      {"x._print._sub._ipps._tcp.local", "Network.Mdns.PrintScan"},
      {"_printer._tcp.LOCAL", "Network.Mdns.Other"},
      {"123e4567-e89b-12d3-a456-426614174000.local", "Network.Mdns.UUID"},
      {"123E4567-E89B-12D3-A456-426614174000.local", "Network.Mdns.UUID"},
      {"123e4567-e89b-12d3-a456-426614174000.LOCAL", "Network.Mdns.Other"},
      {"x123e4567-e89b-12d3-a456-426614174000.local", "Network.Mdns.Other"},
  };
  for (int kind : {0, 1}) {
    for (const auto& c : kCases) {
      // Several rows share a histogram and samples add up, so each row checks for one more than
      // before instead of a fixed count.
      const int64_t before = SamplesOf(c.histogram, kind);
      RecordMdnsQueryMetric(kind, c.name);
      EXPECT_EQ(before + 1, SamplesOf(c.histogram, kind)) << c.name;
    }
  }
}

}  // namespace
}  // namespace net
