/*
 * Drives a ReportStore through its public methods and checks the result by counts, listed URLs and
 * observer calls. A fixture joins the store to a clock that moves only on request and to an
 * observer that records what it is told, so expiry, staleness and last use come out exact. The
 * first tests follow reports from queue to removal; the later ones cover header clients, their
 * limits, the choice of candidates, document endpoints, mirroring and the value dump. Settings are
 * changed at the start of a test, before the first call that depends on them.
 */
#include "net/reporting/report_store.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "net/reporting/persistent_client_store.h"

namespace net {
namespace {

// Time stands still between calls to Advance, so tests can compare expiry and last-used times for
// equality.
class FakeWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ += delta; }

 private:
  // Starts far from the zero time, which HasEndpointGroup would take to mean any expiry.
  base::WallTime now_ = base::WallTime::UnixEpoch() +
                        base::TimeDelta::FromSeconds(1'700'000'000);
};

// Keeps raw report pointers that may outlive their reports. Compare them only; an evicted report
// must not be read through `queued`.
class RecordingObserver : public ReportStoreObserver {
 public:
  void ReportsChanged() override { ++reports_changed; }
  void ReportQueued(const QueuedReport* report) override {
    queued.push_back(report);
  }
  void ReportChanged(const QueuedReport*) override { ++report_changed; }
  void ClientsChanged() override { ++clients_changed; }
  void OriginEndpointsChanged(
      const std::vector<ReportEndpoint>& endpoints) override {
    // Copies the list, so each notification can still be checked after later ones have arrived.
    origin_endpoints.push_back(endpoints);
  }

  int reports_changed = 0;
  int report_changed = 0;
  int clients_changed = 0;
  std::vector<const QueuedReport*> queued;
  std::vector<std::vector<ReportEndpoint>> origin_endpoints;
};

url::SecurityOrigin Origin(const char* url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

class ReportStoreTest : public testing::Test {
 protected:
  // Group, type and body are the same for each report, so tests tell reports apart by URL, queue
  // time and source.
  void Add(const char* url, base::MonotonicTime queued,
           std::optional<base::OpaqueToken> source = std::nullopt) {
    store_.AddReport(source, NetworkAnonymizationKey(), url::CanonicalURL(url),
                     "agent", "group", "type", base::DictValue(), 0, queued,
                     ReportTarget::site);
  }

  static base::MonotonicTime At(int seconds) {
    return base::MonotonicTime() + base::TimeDelta::FromSeconds(seconds);
  }

  // `key` must equal the anonymization key given to ApplyParsedHeader, since the group carries its
  // own copy. The empty source makes this a header group rather than a document's.
  ParsedEndpointGroup Group(const url::SecurityOrigin& origin,
                            const std::string& name,
                            std::vector<EndpointSpec> endpoints,
                            int32_t include_subdomains = 0,
                            const NetworkAnonymizationKey& key =
                                NetworkAnonymizationKey()) {
    ParsedEndpointGroup group;
    group.key = {std::nullopt, key, origin, name, ReportTarget::site};
    group.include_subdomains = include_subdomains;
    // A lifetime, not a point in time: the expiry is counted from the moment the header is
    // applied.
    group.ttl = base::TimeDelta::FromSeconds(3600);
    group.endpoints = std::move(endpoints);
    return group;
  }

  static EndpointSpec Spec(const char* url, int priority = 1, int weight = 1) {
    return EndpointSpec{url::CanonicalURL(url), priority, weight};
  }

  // Keeps the order of the list, so comparing the result checks the order of the endpoints too.
  static std::vector<std::string> Urls(const std::vector<ReportEndpoint>& list) {
    std::vector<std::string> urls;
    for (const ReportEndpoint& endpoint : list) urls.push_back(endpoint.url.spec());
    return urls;
  }

  // The store keeps a pointer to this object, so a limit set inside a test takes effect although
  // `store_` already exists.
  ReportingSettings settings_;
  FakeWallClock clock_;
  RecordingObserver observer_;
  // Declared last because it points to the three members above: it is built after them and
  // destroyed before them.
  ReportStore store_{&settings_, &clock_, &observer_};
};

TEST_F(ReportStoreTest, ReportLimitEvictsTheOldestThatIsNotPending) {
  settings_.report_limit = 1;

  // The first report queued: the second evicts it and is announced.
  Add("https://a.example/1", At(1));
  // Makes two reports against a limit of one. The report queued at second 1 is older than the one
  // from second 2 and is not pending, so it is the one to go.
  Add("https://a.example/2", At(2));
  ASSERT_EQ(store_.ReportCount(), 1u);
  EXPECT_EQ(store_.ListLiveReports()[0]->url.spec(), "https://a.example/2");
  ASSERT_EQ(observer_.queued.size(), 2u);
  // Compares addresses: the observer was given the stored report itself. `queued[0]` points to the
  // evicted report and is left alone.
  EXPECT_EQ(observer_.queued[1], store_.ListLiveReports()[0]);

  // The first report pending: the new report itself goes, unannounced, but
  // the change is still reported.
  store_.TakeReportsToDeliver();
  // The calls so far are taken as a baseline, so that only the third Add is measured.
  int changed = observer_.reports_changed;
  Add("https://a.example/3", At(3));
  EXPECT_EQ(store_.ReportCount(), 1u);
  // The pending report must survive because its taker still holds a pointer to it, which leaves
  // the new report as the only one that can be evicted.
  EXPECT_EQ(store_.ListLiveReports()[0]->url.spec(), "https://a.example/2");
  // Still the two from the first half; the third report was never announced.
  EXPECT_EQ(observer_.queued.size(), 2u);
  EXPECT_EQ(observer_.reports_changed, changed + 1);
}

// Walks one report through queued, pending, queued, pending, doomed and success until its release
// erases it.
TEST_F(ReportStoreTest, ReportStates) {
  Add("https://a.example/", At(1));
  std::vector<const QueuedReport*> taken = store_.TakeReportsToDeliver();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]->status, ReportStatus::pending);
  // The only report is already pending, so there is nothing left to hand out.
  EXPECT_TRUE(store_.TakeReportsToDeliver().empty());

  // Released: queued again and handed out again.
  store_.ReleaseReports(taken);
  // Reading through `taken` is still valid here, since releasing a report that was not removed
  // keeps the object.
  EXPECT_EQ(taken[0]->status, ReportStatus::queued);
  taken = store_.TakeReportsToDeliver();
  store_.CountDeliveryAttempt(taken);
  EXPECT_EQ(taken[0]->attempts, 1);

  // Removed while pending: doomed, counted, not live, until released.
  store_.RemoveReports(taken);
  EXPECT_EQ(taken[0]->status, ReportStatus::doomed);
  // The doomed report still counts although the live list is empty: its memory is held until the
  // release.
  EXPECT_EQ(store_.ReportCount(), 1u);
  EXPECT_TRUE(store_.ListLiveReports().empty());
  // A later delivery confirmation upgrades a doomed report.
  store_.RemoveReportsWithOutcome(taken, /*delivered=*/true);
  EXPECT_EQ(taken[0]->status, ReportStatus::success);
  base::ListValue value = store_.ReportsAsValue();
  ASSERT_EQ(value.size(), 1u);
  const base::DictValue& dict = base::ValueGetDict(*value.begin());
  EXPECT_EQ(*base::DictFindString(dict, "status"), "success");
  EXPECT_EQ(*base::DictFindInt(dict, "attempts"), 1);
  // The queue time is written as a string of milliseconds, so At(1), one second after the zero
  // time, gives 1000.
  EXPECT_EQ(*base::DictFindString(dict, "queued"), "1000");
  store_.ReleaseReports(taken);
  // The release erased the report, so `taken` dangles from here on and is assigned no further use.
  EXPECT_EQ(store_.ReportCount(), 0u);

  // A queued report removed goes at once.
  Add("https://a.example/", At(2));
  // ListLiveReports returns a separate vector, so erasing reports does not disturb the list being
  // worked through.
  store_.RemoveReports(store_.ListLiveReports());
  EXPECT_EQ(store_.ReportCount(), 0u);
}

TEST_F(ReportStoreTest, ExpiredSourceTakesNoReportsAndDeliveryBySource) {
  base::OpaqueToken source = base::CreateOpaqueToken();
  base::OpaqueToken other = base::CreateOpaqueToken();
  Add("https://a.example/", At(1), source);
  Add("https://a.example/", At(1), other);
  std::vector<const QueuedReport*> taken =
      store_.TakeReportsToDeliverForSource(source);
  // Only the report of `source` is handed out; the one from `other` stays queued.
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]->source, source);

  store_.MarkSourceExpired(source);
  // Both earlier reports were announced, so the counts are saved here to show that the next Add
  // leaves them unchanged.
  int changed = observer_.reports_changed;
  size_t queued = observer_.queued.size();
  Add("https://a.example/", At(2), source);
  // The two reports from before the expiry. Marking the source removed neither of them, and the
  // third was dropped.
  EXPECT_EQ(store_.ReportCount(), 2u);
  EXPECT_EQ(observer_.reports_changed, changed);
  EXPECT_EQ(observer_.queued.size(), queued);
  EXPECT_EQ(store_.ExpiredSources().count(source), 1u);
}

// Applies four headers in a row to one client. Each header is the full configuration of its
// origin, so whatever it leaves out is removed.
TEST_F(ReportStoreTest, HeaderCreatesUpdatesAndPrunesTheClient) {
  url::SecurityOrigin origin = Origin("https://example.com/");
  store_.ApplyParsedHeader(
      NetworkAnonymizationKey(), origin,
      {Group(origin, "g", {Spec("https://r.example/a"), Spec("https://r.example/b")})});
  const ReportingClient* client =
      store_.FindClientForTesting(NetworkAnonymizationKey(), origin);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->endpoint_count, 2u);
  EXPECT_EQ(store_.EndpointCount(), 2u);

  // The same header again changes nothing but the times.
  clock_.Advance(base::TimeDelta::FromSeconds(10));
  store_.ApplyParsedHeader(
      NetworkAnonymizationKey(), origin,
      {Group(origin, "g", {Spec("https://r.example/a"), Spec("https://r.example/b")})});
  // Looked up again after each header, because an update may have replaced the client the old
  // pointer referred to.
  client = store_.FindClientForTesting(NetworkAnonymizationKey(), origin);
  // Endpoints are matched by URL within the group, so the repeated header updates the two in place
  // instead of making four.
  EXPECT_EQ(client->endpoint_count, 2u);
  EXPECT_EQ(client->last_used, clock_.Now());
  // The expiry moved along with the second header: 10 seconds of clock time plus the 3600 of the
  // lifetime, or 3610 after the start.
  EXPECT_TRUE(store_.HasEndpointGroup(
      {std::nullopt, NetworkAnonymizationKey(), origin, "g", ReportTarget::site},
      0, clock_.Now() + base::TimeDelta::FromSeconds(3600)));

  // One URL left: the other endpoint goes.
  store_.ApplyParsedHeader(NetworkAnonymizationKey(), origin,
                           {Group(origin, "g", {Spec("https://r.example/b")})});
  client = store_.FindClientForTesting(NetworkAnonymizationKey(), origin);
  // The client's own count must follow the removal of the endpoint, as the per-client limit is
  // stated in endpoints of that client.
  EXPECT_EQ(client->endpoint_count, 1u);
  EXPECT_EQ(store_.EndpointCount(), 1u);

  // Another group name replaces the old group.
  store_.ApplyParsedHeader(NetworkAnonymizationKey(), origin,
                           {Group(origin, "h", {Spec("https://r.example/c")})});
  client = store_.FindClientForTesting(NetworkAnonymizationKey(), origin);
  // Group "g" is missing from the last header, so it goes together with its endpoint, and the
  // client lives on with "h" alone.
  EXPECT_EQ(client->group_names, std::set<std::string>{"h"});
  EXPECT_EQ(store_.EndpointGroupCount(), 1u);
  EXPECT_EQ(store_.EndpointCount(), 1u);
}

TEST_F(ReportStoreTest, PerClientLimitEvictsByPriorityThenWeight) {
  settings_.endpoints_per_client_limit = 2;
  url::SecurityOrigin origin = Origin("https://example.com/");
  store_.ApplyParsedHeader(
      NetworkAnonymizationKey(), origin,
      {Group(origin, "g",
             {Spec("https://r.example/keep", 1, 1), Spec("https://r.example/p2", 2, 5),
              Spec("https://r.example/p2light", 2, 1)})});
  // Three endpoints against a limit of two, so one must go. Priority 2 is worse than 1, which
  // spares "keep"; of the two with priority 2, "p2light" has weight 1 against 5 and is evicted.
  EXPECT_EQ(store_.EndpointCount(), 2u);
  EXPECT_EQ(store_.FindClientForTesting(NetworkAnonymizationKey(), origin)
                ->endpoint_count,
            2u);
  EndpointGroupKey key{std::nullopt, NetworkAnonymizationKey(), origin, "g",
                       ReportTarget::site};
  EXPECT_EQ(Urls(store_.CandidateEndpointsForDelivery(key)),
            (std::vector<std::string>{"https://r.example/keep",
                                      "https://r.example/p2"}));
}

TEST_F(ReportStoreTest, GlobalLimitEvictsTheLeastRecentlyUsedClient) {
  settings_.endpoint_limit = 2;
  url::SecurityOrigin a = Origin("https://a.example/");
  url::SecurityOrigin b = Origin("https://b.example/");
  url::SecurityOrigin c = Origin("https://c.example/");
  store_.ApplyParsedHeader(NetworkAnonymizationKey(), a,
                           {Group(a, "g", {Spec("https://r.example/a")})});
  // Gives each client a different last-used time: `a` at 0 seconds, `b` at 1 and `c` at 2. Without
  // the steps all three would tie and the victim would be unclear.
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  store_.ApplyParsedHeader(NetworkAnonymizationKey(), b,
                           {Group(b, "g", {Spec("https://r.example/b")})});
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  store_.ApplyParsedHeader(NetworkAnonymizationKey(), c,
                           {Group(c, "g", {Spec("https://r.example/c")})});
  // The third header brings the total to three against a limit of two. Client `a` was used longest
  // ago and loses its only endpoint, and the client goes with it.
  EXPECT_EQ(store_.EndpointCount(), 2u);
  EXPECT_FALSE(store_.HasClient(NetworkAnonymizationKey(), a));
  EXPECT_TRUE(store_.HasClient(NetworkAnonymizationKey(), b));
  EXPECT_TRUE(store_.HasClient(NetworkAnonymizationKey(), c));
}

TEST_F(ReportStoreTest, StaleGroupsGoFirstWhenAClientMustShed) {
  settings_.endpoints_per_client_limit = 2;
  url::SecurityOrigin origin = Origin("https://example.com/");
  EndpointGroupKey old_key{std::nullopt, NetworkAnonymizationKey(), origin,
                           "old", ReportTarget::site};
  store_.PutEndpoint(old_key, url::CanonicalURL("https://r.example/old"), 0,
                     clock_.Now() + base::TimeDelta::FromSeconds(3600), 1, 1);
  // One second past the stale limit, so "old" counts as stale by the time the client has to shed
  // something.
  clock_.Advance(settings_.group_stale_after + base::TimeDelta::FromSeconds(1));
  EndpointGroupKey new_key = old_key;
  new_key.group_name = "new";
  // With "old" and "new1" the client is exactly at its limit of two and keeps both; the next call
  // makes three and forces an eviction.
  store_.PutEndpoint(new_key, url::CanonicalURL("https://r.example/new1"), 0,
                     clock_.Now() + base::TimeDelta::FromSeconds(3600), 1, 1);
  store_.PutEndpoint(new_key, url::CanonicalURL("https://r.example/new2"), 0,
                     clock_.Now() + base::TimeDelta::FromSeconds(3600), 1, 1);
  // The zero time matches any expiry, so false means the group is gone and not merely that its
  // expiry differs.
  EXPECT_FALSE(store_.HasEndpointGroup(old_key, 0, base::WallTime()));
  // Dropping the stale group was enough, so both endpoints of "new" remain.
  EXPECT_EQ(store_.EndpointCount(), 2u);
}

TEST_F(ReportStoreTest, CandidatesWalkTheParentDomains) {
  NetworkAnonymizationKey other_key = NetworkAnonymizationKey::CreateTransient();
  url::SecurityOrigin parent = Origin("https://example.com/");
  url::SecurityOrigin child = Origin("https://sub.example.com/");
  url::SecurityOrigin exact = Origin("https://deep.sub.example.com/");
  // The parent's group covers subdomains, which is what lets it answer for the deeper origin later
  // in the test.
  store_.ApplyParsedHeader(
      NetworkAnonymizationKey(), parent,
      {Group(parent, "g", {Spec("https://r.example/parent")}, 1)});
  store_.ApplyParsedHeader(
      other_key, child,
      {Group(child, "g", {Spec("https://r.example/other-key")}, 1, other_key)});
  ParsedEndpointGroup short_lived =
      Group(exact, "g", {Spec("https://r.example/exact")});
  // Runs out during the 10-second step below, while the other two groups last for 3600 seconds.
  short_lived.ttl = base::TimeDelta::FromSeconds(5);
  store_.ApplyParsedHeader(NetworkAnonymizationKey(), exact, {short_lived});

  EndpointGroupKey key{std::nullopt, NetworkAnonymizationKey(), exact, "g",
                       ReportTarget::site};
  // The group of the exact origin wins while it is valid, although the parent's would match as
  // well.
  EXPECT_EQ(Urls(store_.CandidateEndpointsForDelivery(key)),
            std::vector<std::string>{"https://r.example/exact"});
  // Expired exact group: the parent's subdomain group answers; the child's
  // group belongs to another partition and never does.
  clock_.Advance(base::TimeDelta::FromSeconds(10));
  EXPECT_EQ(Urls(store_.CandidateEndpointsForDelivery(key)),
            std::vector<std::string>{"https://r.example/parent"});
  EndpointGroupKey other = key;
  other.anonymization_key = other_key;
  // Under this key the exact origin has no group at all, so the search moves up one level and
  // finds the child's, which includes subdomains.
  EXPECT_EQ(Urls(store_.CandidateEndpointsForDelivery(other)),
            std::vector<std::string>{"https://r.example/other-key"});
  // The group name has to match at each level, so a name that no domain declares gives an empty
  // list.
  other.group_name = "missing";
  EXPECT_TRUE(store_.CandidateEndpointsForDelivery(other).empty());
}

TEST_F(ReportStoreTest, RemovingTheOnlyUrlRemovesGroupAndClient) {
  url::SecurityOrigin origin = Origin("https://example.com/");
  store_.ApplyParsedHeader(NetworkAnonymizationKey(), origin,
                           {Group(origin, "g", {Spec("https://r.example/a")})});
  int changed = observer_.clients_changed;
  store_.RemoveEndpointsForUrl(url::CanonicalURL("https://r.example/none"));
  // No endpoint uses that URL, so nothing changed and the observer is not called.
  EXPECT_EQ(observer_.clients_changed, changed);
  store_.RemoveEndpointsForUrl(url::CanonicalURL("https://r.example/a"));
  EXPECT_EQ(store_.ClientCount(), 0u);
  EXPECT_EQ(store_.EndpointGroupCount(), 0u);
  EXPECT_EQ(store_.EndpointCount(), 0u);
  // An endpoint, a group and a client went, yet the observer hears of it once.
  EXPECT_EQ(observer_.clients_changed, changed + 1);
}

TEST_F(ReportStoreTest, DocumentEndpointsKeepTheFirstListAndNotifyEachTime) {
  base::OpaqueToken source = base::CreateOpaqueToken();
  url::SecurityOrigin origin = Origin("https://example.com/");
  // Setting the source in the key makes this a document's endpoint, which is looked up by source
  // instead of by origin and parent domains.
  EndpointGroupKey key{source, NetworkAnonymizationKey(), origin, "main",
                       ReportTarget::site};
  store_.SetDocumentEndpoints(source, IsolationInfo(),
                              {ReportEndpoint(key, Spec("https://r.example/1"))});
  store_.SetDocumentEndpoints(source, IsolationInfo(),
                              {ReportEndpoint(key, Spec("https://r.example/2"))});
  // Both calls notify, but the second list did not replace the first, so the second notification
  // still carries URL 1.
  ASSERT_EQ(observer_.origin_endpoints.size(), 2u);
  EXPECT_EQ(Urls(observer_.origin_endpoints[1]),
            std::vector<std::string>{"https://r.example/1"});
  EXPECT_EQ(Urls(store_.CandidateEndpointsForDelivery(key)),
            std::vector<std::string>{"https://r.example/1"});

  store_.CountEndpointDelivery(key, url::CanonicalURL("https://r.example/1"), 3,
                               false);
  // The failed upload still adds its 3 reports to the tried count.
  EXPECT_EQ(store_.DocumentEndpointByName(source, "main").stats.reports_tried, 3);

  store_.MarkSourceExpired(source);
  store_.RemoveSourceAndEndpoints(source);
  EXPECT_EQ(store_.DocumentSourceCount(), 0u);
  // Removing the source also cleared the expired mark set just before.
  EXPECT_TRUE(store_.ExpiredSources().empty());
  // The origin's only source is gone, so the last notification carries an empty list.
  EXPECT_TRUE(observer_.origin_endpoints.back().empty());
}

// Records the last-used updates a store mirrors.
class AccessTimeStore : public PersistentClientStore {
 public:
  // Never runs the callback, so no stored clients reach a store that uses this object.
  void LoadClients(LoadCallback) override {}
  void AddEndpoint(const ReportEndpoint&) override {}
  void UpdateEndpointDetails(const ReportEndpoint&) override {}
  void DeleteEndpoint(const ReportEndpoint&) override {}
  void AddEndpointGroup(const EndpointGroup&) override {}
  void UpdateEndpointGroupDetails(const EndpointGroup&) override {}
  // Copies the name and time at the moment of the call, as the group's last-used time moves on
  // with later use.
  void UpdateEndpointGroupAccessTime(const EndpointGroup& group) override {
    accessed.emplace_back(group.key.group_name, group.last_used);
  }
  void DeleteEndpointGroup(const EndpointGroup&) override {}
  void Flush() override {}

  std::vector<std::pair<std::string, base::WallTime>> accessed;
};

TEST_F(ReportStoreTest, PutEndpointMirrorsTheLastUsedTime) {
  AccessTimeStore persistent;
  // A store of its own, because the fixture's has no persistent store. `persistent` is declared
  // first and so outlives it.
  ReportStore store(&settings_, &clock_, &observer_, &persistent);
  const EndpointGroupKey key{std::nullopt, NetworkAnonymizationKey(),
                             Origin("https://example.com/"), "g", ReportTarget::site};
  const base::WallTime first = clock_.Now();
  store.PutEndpoint(key, url::CanonicalURL("https://r.example/a"), 0,
                    first + base::TimeDelta::FromSeconds(60), 1, 1);
  clock_.Advance(base::TimeDelta::FromSeconds(5));
  // The group exists by now, so this call covers the update path, five seconds after the first one
  // created it.
  store.PutEndpoint(key, url::CanonicalURL("https://r.example/b"), 0,
                    first + base::TimeDelta::FromSeconds(60), 1, 1);
  // One entry per PutEndpoint, each with the clock's time at that call; a missing second entry
  // would mean that the update was not mirrored.
  EXPECT_EQ(persistent.accessed,
            (std::vector<std::pair<std::string, base::WallTime>>{
                {"g", first}, {"g", first + base::TimeDelta::FromSeconds(5)}}));
}

TEST_F(ReportStoreTest, ClientsAsValueCountsFailuresAsTriedMinusSucceeded) {
  url::SecurityOrigin origin = Origin("https://example.com/");
  store_.ApplyParsedHeader(NetworkAnonymizationKey(), origin,
                           {Group(origin, "g", {Spec("https://r.example/a", 2, 3)})});
  EndpointGroupKey key{std::nullopt, NetworkAnonymizationKey(), origin, "g",
                       ReportTarget::site};
  url::CanonicalURL url("https://r.example/a");
  // Four reports delivered and then two failed: 6 tried and 4 successful give 2 failed reports,
  // and 2 uploads with 1 successful give 1 failed upload.
  store_.CountEndpointDelivery(key, url, 4, true);
  store_.CountEndpointDelivery(key, url, 2, false);
  base::ListValue value = store_.ClientsAsValue();
  ASSERT_EQ(value.size(), 1u);
  const base::DictValue& client = base::ValueGetDict(*value.begin());
  // An origin is written without a path, so the trailing slash of the URL is gone.
  EXPECT_EQ(*base::DictFindString(client, "origin"), "https://example.com");
  const base::ListValue* groups = base::DictFindList(client, "groups");
  ASSERT_EQ(groups->size(), 1u);
  const base::DictValue& group = base::ValueGetDict(*groups->begin());
  EXPECT_EQ(*base::DictFindString(group, "name"), "g");
  EXPECT_EQ(*base::DictFindBool(group, "includeSubdomains"), false);
  const base::DictValue& endpoint =
      base::ValueGetDict(*base::DictFindList(group, "endpoints")->begin());
  EXPECT_EQ(*base::DictFindInt(endpoint, "priority"), 2);
  EXPECT_EQ(*base::DictFindInt(endpoint, "weight"), 3);
  // The dotted path steps into a nested dictionary: "uploads" inside "successful".
  EXPECT_EQ(*base::DictFindIntByPath(endpoint, "successful.uploads"), 1);
  EXPECT_EQ(*base::DictFindIntByPath(endpoint, "successful.reports"), 4);
  EXPECT_EQ(*base::DictFindIntByPath(endpoint, "failed.uploads"), 1);
  EXPECT_EQ(*base::DictFindIntByPath(endpoint, "failed.reports"), 2);
}

}  // namespace
}  // namespace net
