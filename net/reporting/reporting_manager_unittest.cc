/*
 * Drives the service through ReportingManager with mock clocks, a fake uploader and, in two tests,
 * a fake persistent store. The fixture builds a core from these parts, and tests then check the
 * store, the listed reports and the recorded uploads. Neither fake finishes its work alone:
 * uploads stay pending, and a load completes only when the test runs the saved callback. That lets
 * the tests look at the states in between.
 */
#include "net/reporting/reporting_manager.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/url_request/network_delegate.h"
#include "net/reporting/reporting_core.h"

namespace net {
namespace {

// Records each upload as the URL, a space and the document, so a test gets the URL back by cutting
// at the first space. Callbacks are kept but not run, which leaves every started upload pending
// until DropAllUploads. The documents vector is borrowed and must outlive the uploader.
class FakeUploader : public ReportUploader {
 public:
  explicit FakeUploader(std::vector<std::string>* documents)
      : documents_(documents) {}
  void StartUpload(const url::SecurityOrigin&, const url::CanonicalURL& url,
                   const IsolationInfo&, std::string document, int32_t,
                   bool, UploadCallback callback) override {
    documents_->push_back(url.spec() + " " + document);
    pending_.push_back(std::move(callback));
  }
  void DropAllUploads() override { pending_.clear(); }
  size_t PendingUploadCount() const override { return pending_.size(); }

 private:
  std::vector<std::string>* documents_;
  std::vector<UploadCallback> pending_;
};

class ReportingManagerTest : public testing::Test {
 protected:
  // Passing allowed as false gives the permissions a null delegate, which refuses every report.
  // The random source returns its lower bound, so endpoint choice is the same on each run.
  // Managers made in one test share the clocks and documents_.
  std::unique_ptr<ReportingManager> Make(bool allowed = true,
                                         bool partition = true) {
    auto core = std::make_unique<ReportingCore>(
        settings_, env_.GetMockClock(), env_.GetMockTickClock(),
        std::make_unique<FakeUploader>(&documents_),
        std::make_unique<ReportingPermissions>(allowed ? &delegate_ : nullptr),
        base::BindReusable([](int64_t min, int64_t) { return min; }));
    return ReportingManager::Create(std::move(core), partition);
  }

  // Files a report for group "g" with no source and depth 0. It can be delivered only where a test
  // has configured a matching "g" group.
  void Queue(ReportingManager& manager, const char* url,
             const NetworkAnonymizationKey& key = NetworkAnonymizationKey()) {
    manager.QueueReport(url::CanonicalURL(url), std::nullopt, key, "agent",
                        "g", "t", {}, 0, ReportTarget::site);
  }

  base::MockTimeEnvironment env_;
  NetworkDelegateImpl delegate_;
  ReportingSettings settings_;
  std::vector<std::string> documents_;
  url::SecurityOrigin origin_{url::CanonicalURL("https://example.com/")};
};

// No endpoint is configured here, so an accepted report simply stays in the store, where its URL
// can be read back.
TEST_F(ReportingManagerTest, QueuedUrlsLoseCredentialsAndFragment) {
  auto manager = Make();
  struct Case {
    const char* url;
    const char* stored;  // nullptr: dropped
  } cases[] = {
      {"https://user:pw@example.com/p?q=1#frag", "https://example.com/p?q=1"},
      {"http://example.com/", "http://example.com/"},
      {"ftp://example.com/", nullptr},
      {"data:text/plain,x", nullptr},
      {"not a url", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Empties the store between cases, so that the list holds at most the report of the current
    // case.
    manager->ClearAllData(kReportingDataReports);
    Queue(*manager, c.url);
    std::vector<const QueuedReport*> reports = manager->ListReports();
    if (c.stored == nullptr) {
      EXPECT_TRUE(reports.empty());
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->url.spec(), c.stored);
  }
}

// Each manager has its own store, so the three parts don't disturb one another.
TEST_F(ReportingManagerTest, PartitioningAndPermission) {
  // A transient key differs from the default one, so the checks can tell whether the caller's key
  // was kept or replaced.
  NetworkAnonymizationKey key = NetworkAnonymizationKey::CreateTransient();
  auto unpartitioned = Make(true, /*partition=*/false);
  // With partitioning off, KeyToUse swaps the caller's key for the empty one before the report is
  // stored.
  Queue(*unpartitioned, "https://example.com/", key);
  ASSERT_EQ(unpartitioned->ListReports().size(), 1u);
  EXPECT_EQ(unpartitioned->ListReports()[0]->anonymization_key,
            NetworkAnonymizationKey());

  auto partitioned = Make(true, true);
  Queue(*partitioned, "https://example.com/", key);
  EXPECT_EQ(partitioned->ListReports()[0]->anonymization_key, key);

  auto refused = Make(/*allowed=*/false);
  Queue(*refused, "https://example.com/");
  EXPECT_TRUE(refused->ListReports().empty());
}

TEST_F(ReportingManagerTest, ReportToHeaderConfiguresAndReportsGoOut) {
  auto manager = Make();
  manager->HandleReportToHeader(
      origin_, NetworkAnonymizationKey(),
      R"({"group": "g", "max_age": 60, "endpoints": [{"url": "/r"}]},)"
      R"({"group": "h", "max_age": 60, "endpoints": [{"url": "/h"}]})");
  ReportStore* store = manager->Core()->store();
  EXPECT_EQ(store->EndpointGroupCount(), 2u);
  Queue(*manager, "https://example.com/page");
  // The upload starts within the Queue call, without the mock time moving. Only "g" matches the
  // report, so "/h" receives nothing.
  ASSERT_EQ(documents_.size(), 1u);
  EXPECT_EQ(documents_[0].substr(0, documents_[0].find(' ')),
            "https://example.com/r");

  // "max_age" 0 removes its group; the client keeps the groups listed.
  manager->HandleReportToHeader(
      origin_, NetworkAnonymizationKey(),
      R"({"group": "h", "max_age": 0},)"
      R"({"group": "g", "max_age": 60, "endpoints": [{"url": "/r"}]})");
  // Two groups minus "h" leaves one; "g" is listed again and stays, so the client survives.
  EXPECT_EQ(store->EndpointGroupCount(), 1u);
  EXPECT_EQ(store->ClientCount(), 1u);
  // A header without a usable group removes the client.
  manager->HandleReportToHeader(origin_, NetworkAnonymizationKey(),
                                R"({"group": "g", "max_age": -1})");
  EXPECT_EQ(store->ClientCount(), 0u);
}

// Pins the longest accepted header value at 16384 characters. The member "p" serves only as
// padding, so both values are well formed and differ only in length.
TEST_F(ReportingManagerTest, ReportToLengthLimit) {
  auto manager = Make();
  std::string value =
      R"({"max_age": 60, "endpoints": [{"url": "https://r.example/"}], "p": ")";
  // The padding leaves 2 characters for the closing quote and brace: size + (16384 - size - 2) + 2
  // = 16384.
  std::string at_limit = value + std::string(16384 - value.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), 16384u);
  manager->HandleReportToHeader(origin_, NetworkAnonymizationKey(), at_limit);
  EXPECT_EQ(manager->Core()->store()->ClientCount(), 1u);
  // Removes the client made by the first header; otherwise the final count couldn't show that the
  // second one was refused.
  manager->ClearAllData(kReportingDataClients);
  // One more padding character than before makes 16385, the shortest length that is refused.
  std::string over = value + std::string(16384 - value.size() - 1, 'x') + "\"}";
  manager->HandleReportToHeader(origin_, NetworkAnonymizationKey(), over);
  EXPECT_EQ(manager->Core()->store()->ClientCount(), 0u);
}

TEST_F(ReportingManagerTest, DocumentEndpointsAndRetiredSources) {
  auto manager = Make();
  base::OpaqueToken source = base::CreateOpaqueToken();
  manager->SetDocumentEndpoints(source, origin_, IsolationInfo(),
                                {{"main", "/reports"}, {"bad", "http://x/"}});
  auto by_origin = manager->EndpointsByOrigin();
  ASSERT_EQ(by_origin.size(), 1u);
  ASSERT_EQ(by_origin.begin()->second.size(), 1u);
  EXPECT_EQ(by_origin.begin()->second[0].url.spec(),
            "https://example.com/reports");
  // The store keeps them under the source, with the source's isolation.
  const ReportStore* store = manager->Core()->store();
  ASSERT_EQ(store->document_endpoints().count(source), 1u);
  EXPECT_EQ(store->document_endpoints().at(source).size(), 1u);
  EXPECT_EQ(store->source_isolation().count(source), 1u);
  EXPECT_TRUE(store->expired_sources().empty());

  // The source and the group name "main" together select the document endpoint, so the report goes
  // out at once.
  manager->QueueReport(url::CanonicalURL("https://example.com/"), source,
                       NetworkAnonymizationKey(), "", "main", "t", {}, 0,
                       ReportTarget::site);
  ASSERT_EQ(documents_.size(), 1u);
  manager->DeliverAndRetireSource(source);
  // The source is recorded as expired while its report is still pending, as the fake uploader
  // hasn't answered.
  EXPECT_EQ(store->expired_sources().count(source), 1u);
  manager->QueueReport(url::CanonicalURL("https://example.com/"), source,
                       NetworkAnonymizationKey(), "", "main", "t", {}, 0,
                       ReportTarget::site);
  // The count stays at the 1 report queued before retirement: a report for an expired source is
  // not kept.
  EXPECT_EQ(manager->Core()->store()->ReportCount(), 1u);
}

TEST_F(ReportingManagerTest, EnterpriseEndpointsReceiveConfiguredReports) {
  auto manager = Make();
  // Only "main" is an absolute secure URL. The other three fail in different ways: not secure,
  // relative, and empty.
  manager->SetEnterpriseEndpoints({{"main", "https://r.example/up"},
                                   {"plain", "http://r.example/"},
                                   {"relative", "/up"},
                                   {"empty", ""}});
  const ReportStore* store = manager->Core()->store();
  ASSERT_EQ(store->configured_endpoints().size(), 1u);
  const ReportEndpoint& endpoint = store->configured_endpoints()[0];
  EXPECT_EQ(endpoint.key.group_name, "main");
  EXPECT_EQ(endpoint.key.target, ReportTarget::configured);
  // Configured endpoints belong to no origin and no document, so both optional parts of the key
  // stay unset.
  EXPECT_FALSE(endpoint.key.origin.has_value());
  EXPECT_FALSE(endpoint.key.source.has_value());
  // Document endpoints are untouched.
  EXPECT_TRUE(manager->EndpointsByOrigin().empty());

  auto queue_configured = [&](const char* group) {
    manager->QueueReport(url::CanonicalURL("https://example.com/"),
                         std::nullopt, NetworkAnonymizationKey(), "", group,
                         "t", {}, 0, ReportTarget::configured);
  };
  // Neither a source nor a Report-To header is involved: the configured target and the group name
  // are enough to find the endpoint.
  queue_configured("main");
  ASSERT_EQ(documents_.size(), 1u);
  EXPECT_EQ(documents_[0].substr(0, documents_[0].find(' ')),
            "https://r.example/up");
  // A group whose endpoint was dropped has nowhere to go.
  queue_configured("plain");
  EXPECT_EQ(documents_.size(), 1u);

  // A second call replaces the set rather than adding to it.
  manager->SetEnterpriseEndpoints({{"other", "https://o.example/"}});
  ASSERT_EQ(store->configured_endpoints().size(), 1u);
  EXPECT_EQ(store->configured_endpoints()[0].key.group_name, "other");
  // An empty map is a valid request and clears the set instead of being ignored.
  manager->SetEnterpriseEndpoints({});
  EXPECT_TRUE(store->configured_endpoints().empty());
}

TEST_F(ReportingManagerTest, StatusClearingAndShutDown) {
  auto manager = Make();
  base::DictValue status = manager->StatusAsValue();
  EXPECT_EQ(base::DictFindBool(status, "reportingEnabled"), true);
  EXPECT_TRUE(base::DictFindList(status, "clients")->empty());
  EXPECT_TRUE(base::DictFindList(status, "reports")->empty());

  manager->HandleReportToHeader(
      origin_, NetworkAnonymizationKey(),
      R"({"group": "g", "max_age": 60,)"
      R"( "endpoints": [{"url": "https://r.example/"}]})");
  // The second report is queued while the upload for the first is pending, and starts no upload of
  // its own. That is why one document is expected below against two listed reports.
  Queue(*manager, "https://example.com/");
  Queue(*manager, "https://example.com/");
  // Both kinds are requested, but the filter refuses every origin, so nothing may disappear.
  manager->ClearDataMatching(
      kReportingDataReports | kReportingDataClients,
      base::BindReusable([](const url::SecurityOrigin&) { return false; }));
  EXPECT_EQ(manager->ListReports().size(), 2u);
  EXPECT_EQ(manager->Core()->store()->ClientCount(), 1u);
  // The filter now accepts every origin but only the client bit is set, so the client goes and the
  // two reports stay.
  manager->ClearDataMatching(
      kReportingDataClients,
      base::BindReusable([](const url::SecurityOrigin&) { return true; }));
  EXPECT_EQ(manager->Core()->store()->ClientCount(), 0u);

  ASSERT_EQ(documents_.size(), 1u);
  EXPECT_EQ(manager->Core()->uploader()->PendingUploadCount(), 1u);
  manager->ShutDownService();
  // Shutdown discards the pending callback without running it.
  EXPECT_EQ(manager->Core()->uploader()->PendingUploadCount(), 0u);
  Queue(*manager, "https://example.com/other");
  // The new report is refused, and listing still works after shutdown, so the count stays at 2.
  EXPECT_EQ(manager->ListReports().size(), 2u);
}

// Keeps the load callback in a public field, so the test decides when the load completes and with
// what data. Writes go to a log: "+" for an add, "~" for an update, "-" for a delete and "@" for
// an access time, followed by "e" for an endpoint or "g" for a group.
class FakePersistentStore : public PersistentClientStore {
 public:
  void LoadClients(LoadCallback callback) override {
    ++loads;
    load = std::move(callback);
  }
  void AddEndpoint(const ReportEndpoint& e) override { Log("+e", e.url.spec()); }
  void UpdateEndpointDetails(const ReportEndpoint& e) override {
    Log("~e", e.url.spec());
  }
  void DeleteEndpoint(const ReportEndpoint& e) override { Log("-e", e.url.spec()); }
  void AddEndpointGroup(const EndpointGroup& g) override {
    Log("+g", g.key.group_name);
  }
  void UpdateEndpointGroupDetails(const EndpointGroup& g) override {
    Log("~g", g.key.group_name);
  }
  void UpdateEndpointGroupAccessTime(const EndpointGroup& g) override {
    Log("@g", g.key.group_name);
  }
  void DeleteEndpointGroup(const EndpointGroup& g) override {
    Log("-g", g.key.group_name);
  }
  // Counted apart from the log, so flushes don't affect the comparison of logged writes.
  void Flush() override { ++flushes; }

  void Log(const char* what, const std::string& name) {
    log.push_back(std::string(what) + " " + name);
  }

  int loads = 0;
  int flushes = 0;
  LoadCallback load;
  std::vector<std::string> log;
};

TEST_F(ReportingManagerTest, PersistedClientsLoadFirstAndTasksWaitInOrder) {
  // Declared before the manager and so destroyed after it, because the core keeps a raw pointer to
  // it and the manager's destructor may still flush.
  FakePersistentStore persistent;
  auto manager = ReportingManager::Create(
      std::make_unique<ReportingCore>(
          settings_, env_.GetMockClock(), env_.GetMockTickClock(),
          std::make_unique<FakeUploader>(&documents_),
          std::make_unique<ReportingPermissions>(&delegate_),
          base::BindReusable([](int64_t min, int64_t) { return min; }),
          &persistent),
      true);
  // Building the service doesn't start the load; the first task does.
  EXPECT_EQ(persistent.loads, 0);
  EXPECT_FALSE(manager->load_started());
  // Removing a group that only the load brings, then reconfiguring it.
  manager->HandleReportToHeader(origin_, NetworkAnonymizationKey(),
                                R"({"group": "old", "max_age": 0},)"
                                R"({"group": "g", "max_age": 60,)"
                                R"( "endpoints": [{"url": "/new"}]})");
  Queue(*manager, "https://example.com/");
  // Two tasks are waiting by now, yet only one load was requested. Neither has reached the store,
  // so it lists no report and no client.
  EXPECT_EQ(persistent.loads, 1);
  EXPECT_TRUE(manager->load_started());
  EXPECT_TRUE(manager->ListReports().empty());
  EXPECT_EQ(manager->Core()->store()->ClientCount(), 0u);

  EndpointGroupKey old_key{std::nullopt, NetworkAnonymizationKey(), origin_,
                           "old", ReportTarget::site};
  EndpointGroup old_group;
  old_group.key = old_key;
  // Sixty seconds ahead of a mock clock that this test never advances, so the group is unexpired
  // when it is merged.
  old_group.expires = env_.GetMockClock()->Now() + base::TimeDelta::FromSeconds(60);
  old_group.last_used = env_.GetMockClock()->Now();
  ReportEndpoint old_endpoint(old_key, {url::CanonicalURL("https://r.example/old"), 1, 1});
  // An endpoint whose group is missing from the load, to show that the merge doesn't keep it.
  ReportEndpoint orphan(EndpointGroupKey{std::nullopt, NetworkAnonymizationKey(),
                                         origin_, "orphan", ReportTarget::site},
                        {url::CanonicalURL("https://r.example/orphan"), 1, 1});
  // Runs the merge and then both tasks before returning. The header task removes "old" and adds
  // "g", in that order, which is why the deletes lead the log; the report then finds "g" ready.
  std::move(persistent.load).Run({old_endpoint, orphan}, {old_group});

  ReportStore* store = manager->Core()->store();
  EXPECT_EQ(store->ClientCount(), 1u);
  EXPECT_FALSE(store->HasEndpointGroup(old_key, 0, base::WallTime()));
  // Three endpoints were involved: "old" was removed with its group, the orphan wasn't kept, and
  // "/new" is the one left.
  EXPECT_EQ(store->EndpointCount(), 1u);
  // The report went out at once and is pending.
  ASSERT_EQ(manager->ListReports().size(), 1u);
  EXPECT_EQ(manager->ListReports()[0]->status, ReportStatus::pending);
  ASSERT_EQ(documents_.size(), 1u);
  EXPECT_EQ(documents_[0].substr(0, documents_[0].find(' ')),
            "https://example.com/new");
  // The changes after the load were mirrored; the merge itself was not.
  EXPECT_EQ(persistent.log,
            (std::vector<std::string>{"-e https://r.example/old", "-g old",
                                      "+e https://example.com/new", "+g g",
                                      "@g g"}));
  // Clearing ends with a flush that reaches the persistent store. It is the first one, since
  // neither the merge nor the two tasks flushed.
  manager->ClearAllData(kReportingDataClients);
  EXPECT_EQ(persistent.flushes, 1);
}

TEST_F(ReportingManagerTest, TasksBackloggedAtShutDownNeverRun) {
  FakePersistentStore persistent;
  auto manager = ReportingManager::Create(
      std::make_unique<ReportingCore>(
          settings_, env_.GetMockClock(), env_.GetMockTickClock(),
          std::make_unique<FakeUploader>(&documents_),
          std::make_unique<ReportingPermissions>(&delegate_),
          base::BindReusable([](int64_t min, int64_t) { return min; }),
          &persistent),
      true);
  // Starts the load and leaves the report in the backlog.
  Queue(*manager, "https://example.com/");
  manager->ShutDownService();
  // The manager is still alive, so its weak handle is valid and the callback does arrive. It is
  // the shutdown flag that keeps the backlog from running.
  std::move(persistent.load).Run({}, {});
  EXPECT_TRUE(manager->ListReports().empty());
}

// Removes another observer from inside its own notification. The victim is cleared afterwards, so
// the removal happens once and later calls only count. With either pointer null it is a plain
// counter.
class RemovingObserver : public ReportStoreObserver {
 public:
  void ReportsChanged() override {
    ++calls;
    if (core != nullptr && victim != nullptr) {
      core->RemoveStoreObserver(victim);
      victim = nullptr;
    }
  }
  ReportingCore* core = nullptr;
  ReportStoreObserver* victim = nullptr;
  int calls = 0;
};

TEST_F(ReportingManagerTest, ObserverRemovedDuringAWalkIsNotCalled) {
  auto manager = Make();
  RemovingObserver first;
  RemovingObserver second;
  first.core = manager->Core();
  first.victim = &second;
  // The order matters: "first" has to be notified before "second" for the removal to take effect
  // before the victim's turn.
  manager->AddStoreObserver(&first);
  manager->AddStoreObserver(&second);
  Queue(*manager, "https://example.com/");
  // A lower bound only, as one queued report may change the store more than once.
  EXPECT_GE(first.calls, 1);
  EXPECT_EQ(second.calls, 0);
  // The observers are declared after the manager and so are destroyed before it. Removing "first"
  // keeps the core from holding a pointer to a dead object.
  manager->RemoveStoreObserver(&first);
}

}  // namespace
}  // namespace net
