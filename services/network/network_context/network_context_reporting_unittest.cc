// The network context's reporting rows over a real "NetworkContext" pipe,
// on the server's request context given stand-in Reporting and Network
// Error Logging services (the server's own context has neither).

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/time/clock_source.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "net/reporting/network_error_logging_service.h"
#include "net/reporting/report_store_observer.h"
#include "net/reporting/reporting_manager.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/public/bindings/reporting_api_observer.lumom.h"
#include "url/security_origin.h"

namespace network {
namespace {

// Drives the reporting methods of a real context through its pipe and checks what comes out at
// either end. FakeReportingService stands in for the store: tests fill its public fields, then
// read what the context filed or registered there. RecordingNelService keeps the signed exchange
// details it is handed, and RecordingObserver turns each notice into a line of text, so order and
// repeats can be compared as a list. The fixture installs the services and binds observers. Calls
// are asynchronous, so Settle or Flush has to run before a result is read.
class FakeReportingService : public net::ReportingManager {
 public:
  struct DocumentEndpoints {
    std::string source;
    std::string origin;
    std::map<std::string, std::string> endpoints;
  };

  // Keeps the type and discards the other arguments.
  void QueueReport(const url::CanonicalURL&,
                   const std::optional<base::OpaqueToken>&,
                   const net::NetworkAnonymizationKey&, const std::string&,
                   const std::string&, const std::string& type,
                   base::DictValue, int32_t, net::ReportTarget) override {
    queued.push_back(type);
  }
  void SetDocumentEndpoints(
      const base::OpaqueToken& source, const url::SecurityOrigin& origin,
      const net::IsolationInfo&,
      const std::map<std::string, std::string>& endpoints) override {
    // Source and origin are stored as strings, so tests can compare them with plain text.
    document_endpoints.push_back(
        {source.ToString(), origin.Serialize(), endpoints});
  }
  void SetEnterpriseEndpoints(
      const std::map<std::string, std::string>& endpoints) override {
    enterprise_endpoints.push_back(endpoints);
  }
  std::vector<const net::QueuedReport*> ListReports() const override {
    std::vector<const net::QueuedReport*> list;
    // Hands out raw pointers while the reports stay owned by this fake. The list keeps insertion
    // order, which the expected event order depends on.
    for (const auto& report : reports) list.push_back(report.get());
    return list;
  }
  std::map<url::SecurityOrigin, std::vector<net::ReportEndpoint>,
           net::OriginLessThan>
  EndpointsByOrigin() const override {
    return endpoints;
  }
  void AddStoreObserver(net::ReportStoreObserver* observer) override {
    // Duplicates are kept on purpose of the count: if the context registered twice,
    // observers.size() would be 2 and the checks for 1 would fail.
    observers.push_back(observer);
  }
  void RemoveStoreObserver(net::ReportStoreObserver* observer) override {
    // The observer is erased before on_remove runs, so the hook sees the list without it. The hook
    // is empty unless a test sets it, hence the check.
    std::erase(observers, observer);
    if (on_remove) on_remove();
  }

  // Puts a report in the held list and tells no observer; a test that wants a notice calls the
  // store observer itself. Each report has its own allocation, so the returned reference stays
  // valid when the vector grows.
  net::QueuedReport& AddReport(const std::string& type) {
    auto report = std::make_unique<net::QueuedReport>();
    // The fragment is there to show that the URL is sent as it stands, with nothing stripped.
    report->url = url::CanonicalURL("https://a.test/page#frag");
    report->group = "group-" + type;
    report->type = type;
    report->body.SetString("kind", type);
    report->depth = 1;
    report->attempts = 2;
    report->status = net::ReportStatus::pending;
    reports.push_back(std::move(report));
    return *reports.back();
  }
  void AddEndpoint(const std::string& origin, const std::string& group) {
    net::ReportEndpoint endpoint;
    endpoint.key.origin = url::SecurityOrigin(url::CanonicalURL(origin));
    endpoint.key.group_name = group;
    endpoint.url = url::CanonicalURL(origin + "/upload");
    // Priority, weight and upload count get different numbers, 3, 4 and 5, so that two swapped
    // fields would show up in the checks.
    endpoint.priority = 3;
    endpoint.weight = 4;
    endpoint.stats.uploads_tried = 5;
    endpoints[*endpoint.key.origin].push_back(endpoint);
  }

  std::vector<std::string> queued;
  std::vector<DocumentEndpoints> document_endpoints;
  std::vector<std::map<std::string, std::string>> enterprise_endpoints;
  std::vector<std::unique_ptr<net::QueuedReport>> reports;
  std::map<url::SecurityOrigin, std::vector<net::ReportEndpoint>,
           net::OriginLessThan>
      endpoints;
  std::vector<net::ReportStoreObserver*> observers;
  // Runs as an observer leaves.
  std::function<void()> on_remove;
};

class RecordingNelService : public net::NetworkErrorLoggingService {
 public:
  // The base class wants a clock and a random source. The random source yields 0.0 each time,
  // which keeps chance out of the tests.
  RecordingNelService()
      : net::NetworkErrorLoggingService(
            base::DefaultClocks::Get<base::WallClockSource>(),
            base::BindReusable([] { return 0.0; }), false) {}
  void HandleSignedExchangeOutcome(
      const net::SignedExchangeReportInput& details) override {
    // Stores the input and does not call the base class, so a test sees exactly what the context
    // built.
    reports.push_back(details);
  }
  std::vector<net::SignedExchangeReportInput> reports;
};

// Writes each notice it gets as one line.
class RecordingObserver : public lumom::ReportingApiObserver {
 public:
  void OnReportAdded(const lumom::ReportingReportRecord& report) override {
    events.push_back("added " + report.type);
    // The record comes by const reference, so the fields are copied one at a time and the body is
    // cloned. The type is not copied here; it appears only in the event line.
    last_report.id = report.id;
    last_report.url = report.url;
    last_report.group = report.group;
    last_report.timestamp = report.timestamp;
    last_report.depth = report.depth;
    last_report.attempts = report.attempts;
    last_report.body = base::DictClone(report.body);
    last_report.status = report.status;
  }
  void OnReportUpdated(const lumom::ReportingReportRecord& report) override {
    events.push_back("updated " + report.type);
  }
  void OnEndpointsUpdatedForOrigin(
      const std::vector<lumom::ReportingEndpointRecord>& endpoints) override {
    // Group names follow the word "endpoints", each after a space: one endpoint in group g1 gives
    // "endpoints g1", and an empty list gives just "endpoints".
    std::string line = "endpoints";
    for (const auto& endpoint : endpoints) line += " " + endpoint.group_name;
    events.push_back(line);
    // Replaced on each notice, so it holds the latest origin's list and not a sum over origins.
    last_endpoints = endpoints;
  }
  std::vector<std::string> events;
  lumom::ReportingReportRecord last_report;
  std::vector<lumom::ReportingEndpointRecord> last_endpoints;
};

class NetworkContextReportingTest : public NetworkContextOverServerStackTest {
 protected:
  // Ownership moves to the request context, and the raw pointer is good only as long as that keeps
  // the service. Install before adding observers: with no service the context drops them.
  FakeReportingService* InstallReportingService() {
    auto service = std::make_unique<FakeReportingService>();
    FakeReportingService* raw = service.get();
    request_context()->set_reporting_service(std::move(service));
    return raw;
  }

  // Binds `observer` to a new pipe and hands its far end to the context.
  std::unique_ptr<lumom::ReportingApiObserverReceiver> AddObserver(
      RecordingObserver* observer, bool* disconnected = nullptr) {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    // The receiver is the observer's end of the connection; destroying it is how a test makes an
    // observer leave. It holds a plain pointer to the observer, so the observer must be declared
    // first and outlive it.
    auto receiver = std::make_unique<lumom::ReportingApiObserverReceiver>(
        observer, std::move(ours), executor_.GetTaskRunner());
    if (disconnected) {
      // Set before the far end is sent, so that a disconnect cannot come ahead of the handler. The
      // flag is written through a pointer and has to outlive the receiver.
      receiver->client()->set_connection_error_handler(base::BindSingleUse(
          [](bool* disconnected) { *disconnected = true; }, disconnected));
    }
    (*remote_)->AddReportingApiObserver(
        lumo::PendingRemoteHandle(std::move(theirs), 0));
    // Lets the call and the first notices it causes arrive, so callers can read events straight
    // away.
    Settle();
    return receiver;
  }

  // A round trip over the context's pipe: everything sent before has run.
  void Flush() {
    // The reply sets this local through a pointer, so the function must not return before
    // SettleUntil has seen it true.
    bool done = false;
    (*remote_)->ClearBadProxies(
        base::BindSingleUse([](bool* done) { *done = true; }, &done));
    SettleUntil(done);
  }
};

// Two reports and one endpoint are in place before anyone observes, so whatever the observers get
// comes from the replay on arrival and not from store notices.
TEST_F(NetworkContextReportingTest,
       NewObserverGetsHeldReportsOnceAndEveryObserverGetsEndpoints) {
  FakeReportingService* service = InstallReportingService();
  service->AddReport("first");
  service->AddReport("second");
  service->AddEndpoint("https://a.test", "g1");

  RecordingObserver one, two;
  auto receiver_one = AddObserver(&one);
  // Fixes the order too: held reports first, oldest first, then one endpoint list for each origin.
  EXPECT_EQ(one.events, (std::vector<std::string>{"added first",
                                                  "added second",
                                                  "endpoints g1"}));
  EXPECT_EQ(service->observers.size(), 1u);
  EXPECT_TRUE(context_->is_observing_reporting_cache());

  auto receiver_two = AddObserver(&two);
  EXPECT_EQ(two.events, (std::vector<std::string>{"added first",
                                                  "added second",
                                                  "endpoints g1"}));
  // The first observer hears the endpoint lists again, not the reports.
  EXPECT_EQ(one.events, (std::vector<std::string>{"added first",
                                                  "added second",
                                                  "endpoints g1",
                                                  "endpoints g1"}));
  // Registered once for both.
  EXPECT_EQ(service->observers.size(), 1u);

  // The records carry the report and endpoint fields.
  const net::QueuedReport& held = *service->reports[1];
  // The id is compared half by half with the held report's own, as the test does not choose it.
  EXPECT_EQ(two.last_report.id.high, held.id.high());
  EXPECT_EQ(two.last_report.id.low, held.id.low());
  EXPECT_EQ(two.last_report.url.url, "https://a.test/page#frag");
  EXPECT_EQ(two.last_report.group, "group-second");
  EXPECT_EQ(two.last_report.depth, 1);
  EXPECT_EQ(two.last_report.attempts, 2);
  // The pending status that AddReport sets, as the number it has on the wire.
  EXPECT_EQ(two.last_report.status, 1);
  EXPECT_EQ(two.last_report.timestamp.microseconds,
            held.queued.ToMicroseconds());
  const std::string* kind = base::DictFindString(two.last_report.body, "kind");
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, "second");
  ASSERT_EQ(two.last_endpoints.size(), 1u);
  const lumom::ReportingEndpointRecord& endpoint = two.last_endpoints[0];
  // The remaining checks follow the values AddEndpoint set through the conversion to the record.
  EXPECT_EQ(endpoint.url.url, "https://a.test/upload");
  EXPECT_EQ(endpoint.priority, 3);
  EXPECT_EQ(endpoint.weight, 4);
  EXPECT_EQ(endpoint.attempted_uploads, 5);
  ASSERT_TRUE(endpoint.origin);
  EXPECT_EQ(endpoint.origin->host, "a.test");
  // AddEndpoint sets neither a source nor an anonymization key. The source must therefore stay
  // unset, and the key must arrive as the empty marker rather than as blank data.
  EXPECT_FALSE(endpoint.reporting_source);
  EXPECT_TRUE(std::holds_alternative<lumom::EmptyKeyMarker>(
      endpoint.network_anonymization_key));
}

TEST_F(NetworkContextReportingTest, CacheChangesReachEveryObserver) {
  FakeReportingService* service = InstallReportingService();
  RecordingObserver one, two;
  auto receiver_one = AddObserver(&one);
  auto receiver_two = AddObserver(&two);
  // Nothing held yet: each has only the (empty) endpoint round.
  one.events.clear();
  two.events.clear();
  ASSERT_EQ(service->observers.size(), 1u);
  // The pointer the context registered. The test calls it directly and so plays the part of the
  // store.
  net::ReportStoreObserver* cache_observer = service->observers[0];

  // These two calls only fill the fake; nothing is sent until the notices below.
  net::QueuedReport& report = service->AddReport("late");
  service->AddEndpoint("https://b.test", "g2");
  cache_observer->ReportQueued(&report);
  cache_observer->ReportChanged(&report);
  // Only one origin has been added, so the first map entry is the one for b.test.
  cache_observer->OriginEndpointsChanged(
      service->endpoints.begin()->second);
  // The store's other two notices are not relayed.
  cache_observer->ReportsChanged();
  cache_observer->ClientsChanged();
  Settle();
  // Three lines for five notices: the last two must leave no trace, and each observer must get the
  // same list.
  const std::vector<std::string> expected = {"added late", "updated late",
                                             "endpoints g2"};
  EXPECT_EQ(one.events, expected);
  EXPECT_EQ(two.events, expected);
}

// Follows the registration through a full cycle: shared by two observers, dropped with the second,
// made anew for a third and ended with the context.
TEST_F(NetworkContextReportingTest, LastObserverLeavingStopsTheObservation) {
  FakeReportingService* service = InstallReportingService();
  RecordingObserver one, two, three;
  auto receiver_one = AddObserver(&one);
  auto receiver_two = AddObserver(&two);
  // Closes the first observer's pipe. The context learns of it asynchronously, so the counts are
  // read only after Settle and Flush.
  receiver_one.reset();
  Settle();
  Flush();
  // One observer is left: still observing.
  EXPECT_EQ(context_->reporting_observer_count(), 1u);
  EXPECT_EQ(service->observers.size(), 1u);
  receiver_two.reset();
  Settle();
  Flush();
  EXPECT_EQ(context_->reporting_observer_count(), 0u);
  // With the count at zero the disconnect callback has dropped the registration, whose destructor
  // takes the context out of this list.
  EXPECT_TRUE(service->observers.empty());
  EXPECT_FALSE(context_->is_observing_reporting_cache());

  // A later observer registers the context again.
  auto receiver_three = AddObserver(&three);
  EXPECT_EQ(service->observers.size(), 1u);
  EXPECT_TRUE(context_->is_observing_reporting_cache());
  // Destroying the context unregisters it.
  remote_.reset();
  // An observer is still connected here, so the disconnect callback has not ended the
  // registration; the context's own destruction has to. The service belongs to the request context
  // and can still be read afterwards.
  context_.reset();
  EXPECT_TRUE(service->observers.empty());
}

// A context being destroyed leaves the service's observers before its
// URL loader factories go, so nothing their loads leave in the cache comes
// back to a context half torn down.
TEST_F(NetworkContextReportingTest, TheContextStopsObservingBeforeItsFactoriesGo) {
  FakeReportingService* service = InstallReportingService();
  RecordingObserver observer;
  auto receiver = AddObserver(&observer);
  ASSERT_TRUE(context_->is_observing_reporting_cache());
  // Lives to the end of the test, past the point where the factories are counted.
  Pipe factory_pipe;
  lumom::URLLoaderFactoryParams params;
  params.process_id = lumom::BrowserProcessMarker{};
  context_->OpenURLLoaderFactory(
      lumo::PendingReceiverHandle(std::move(factory_pipe.theirs)),
      std::move(params));
  // Without a live factory at this point, the count taken during teardown would prove nothing.
  ASSERT_EQ(context_->url_loader_factory_count(), 1u);

  const NetworkContext* context = context_.get();
  // Optional, so that a hook that never ran (no value) differs from one that ran after the
  // factories had gone (0).
  std::optional<size_t> factories_when_leaving;
  // Called from within the context's destructor, when RemoveStoreObserver runs. It reads the count
  // through a raw pointer, because context_ is being reset at that time.
  service->on_remove = [&] {
    factories_when_leaving = context->url_loader_factory_count();
  };
  remote_.reset();
  context_.reset();
  // A value of 1 means the factory was still there when the context left the store. Both 0 and an
  // unset value fail.
  EXPECT_EQ(factories_when_leaving, 1u);
  EXPECT_TRUE(service->observers.empty());
}

TEST_F(NetworkContextReportingTest,
       WithoutReportingServiceTheObserverIsDropped) {
  // Guards the premise: if the server's own context ever came with a service, the rest of the test
  // would check the wrong path.
  ASSERT_FALSE(request_context()->reporting_service());
  RecordingObserver observer;
  bool disconnected = false;
  auto receiver = AddObserver(&observer, &disconnected);
  // The closed pipe is the only signal the observer gets, so the test waits for that and not for
  // an event.
  SettleUntil(disconnected);
  EXPECT_TRUE(observer.events.empty());
  EXPECT_EQ(context_->reporting_observer_count(), 0u);
  EXPECT_FALSE(context_->is_observing_reporting_cache());
}

// Sends the same call in three situations: no service, a valid source, and a zero source.
TEST_F(NetworkContextReportingTest, DocumentEndpointsReachTheService) {
  const lumom::OriginRecord kOrigin{"https", "a.test", 443, std::nullopt};
  // Without a service the call changes nothing and the pipe stays usable.
  (*remote_)->SetDocumentReportingEndpoints({1, 2}, kOrigin,
                                            lumom::IsolationInfo(),
                                            {{"main", "https://a.test/r"}});
  // The reply shows that the pipe outlived the call. It also makes sure the call has run before
  // the service is installed; otherwise it could be filed there and spoil the count.
  Flush();

  FakeReportingService* service = InstallReportingService();
  (*remote_)->SetDocumentReportingEndpoints({1, 2}, kOrigin,
                                            lumom::IsolationInfo(),
                                            {{"main", "https://a.test/r"}});
  // A zero token names no reporting source: nothing is filed.
  (*remote_)->SetDocumentReportingEndpoints({0, 0}, kOrigin,
                                            lumom::IsolationInfo(),
                                            {{"main", "https://a.test/r"}});
  Flush();
  // Of the three calls only the middle one counts: the first found no service and the last had no
  // valid source.
  ASSERT_EQ(service->document_endpoints.size(), 1u);
  // The halves {1, 2} must come back in the same order; swapped halves would give another string.
  EXPECT_EQ(service->document_endpoints[0].source,
            base::RandomToken(1, 2).ToString());
  // Port 443 is the default for https, so the serialized origin leaves it out.
  EXPECT_EQ(service->document_endpoints[0].origin, "https://a.test");
  EXPECT_EQ(service->document_endpoints[0].endpoints,
            (std::map<std::string, std::string>{{"main", "https://a.test/r"}}));
}

TEST_F(NetworkContextReportingTest, EnterpriseEndpointsReachTheService) {
  using Endpoints = std::map<std::string, std::string>;
  // Two entries, so that a map cut short or merged on the way would not compare equal.
  const Endpoints kTwo{{"main", "https://r.test/up"},
                       {"spare", "https://s.test/"}};
  // Without a service the call changes nothing and the pipe stays usable.
  (*remote_)->SetEnterpriseReportingEndpoints(kTwo);
  // Makes sure the first call has run without a service; were it still waiting, the list below
  // would hold three maps.
  Flush();

  FakeReportingService* service = InstallReportingService();
  (*remote_)->SetEnterpriseReportingEndpoints(kTwo);
  (*remote_)->SetEnterpriseReportingEndpoints({});
  Flush();
  // Each map arrives whole and in order; the empty one too, since it
  // clears the set.
  EXPECT_EQ(service->enterprise_endpoints,
            (std::vector<Endpoints>{kTwo, Endpoints{}}));
  // Enterprise endpoints must not end up among the document ones, which are filed by source and
  // origin.
  EXPECT_TRUE(service->document_endpoints.empty());
}

// Fills each field with its own value and follows it through the conversion, once without the
// service and once with it.
TEST_F(NetworkContextReportingTest, SignedExchangeReportsReachErrorLogging) {
  lumom::SignedExchangeReportRecord report;
  report.success = true;
  report.type = "ok";
  report.outer_url.url = "https://outer.test/sxg";
  report.inner_url.url = "https://inner.test/";
  report.cert_url.url = "https://outer.test/cert";
  report.referrer = "https://ref.test/";
  report.server_ip_address.address_bytes = {127, 0, 0, 1};
  report.protocol = "http/1.1";
  report.method = "GET";
  report.status_code = 200;
  report.elapsed_time.microseconds = 1500;
  // Without the service nothing happens.
  (*remote_)->QueueSignedExchangeReport(report, lumom::EmptyKeyMarker());
  // The first report must have been dropped before the service goes in, or two would be recorded.
  Flush();

  auto nel = std::make_unique<RecordingNelService>();
  // Taken before the move below, which hands ownership to the request context.
  RecordingNelService* raw = nel.get();
  request_context()->set_network_error_logging_service(std::move(nel));
  (*remote_)->QueueSignedExchangeReport(report, lumom::EmptyKeyMarker());
  Flush();
  ASSERT_EQ(raw->reports.size(), 1u);
  const net::SignedExchangeReportInput& details = raw->reports[0];
  EXPECT_TRUE(details.success);
  EXPECT_EQ(details.type, "ok");
  EXPECT_EQ(details.outer_url.spec(), "https://outer.test/sxg");
  EXPECT_EQ(details.inner_url.spec(), "https://inner.test/");
  EXPECT_EQ(details.cert_url.spec(), "https://outer.test/cert");
  EXPECT_EQ(details.referrer, "https://ref.test/");
  EXPECT_EQ(details.server_ip_address, net::IPAddress(127, 0, 0, 1));
  EXPECT_EQ(details.protocol, "http/1.1");
  EXPECT_EQ(details.method, "GET");
  EXPECT_EQ(details.status_code, 200);
  // The duration goes over as whole microseconds, so 1500 has to return unrounded; a mix-up with
  // milliseconds would show here.
  EXPECT_EQ(details.elapsed_time.InMicroseconds(), 1500);
  // The user agent comes from the request context.
  EXPECT_EQ(details.user_agent, "ziveziverovu");
  // The marker sent with the call turns back into an empty key, the reverse of what the endpoint
  // records do.
  EXPECT_TRUE(details.anonymization_key.IsEmpty());
}

}  // namespace
}  // namespace network
