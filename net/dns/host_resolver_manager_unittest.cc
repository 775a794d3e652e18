/*
 * Tests how the host resolver manager settles a request, either with a synchronous answer or by
 * handing it to a job, and how it reacts to probes, mode changes, network changes and field
 * trials. The fixture joins a fake DNS client, a manager with scripted reachability checks, a job
 * recorder and a mock clock, and SetUpManager must run before its pointers are used. A request
 * started through the resolver is either answered at once or shows up as a job record. The
 * recorder notes what a job was given but resolves nothing, so a pending request stays pending
 * until the test itself plays the job's part.
 */
#include "net/dns/host_resolver_manager.h"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics/field_trial.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_reloader.h"
#include "net/dns/host_resolver_test_util.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/url_request_context.h"

namespace net {
namespace {

using test::FakeDnsClient;
using test::RecordingNetLogObserver;

// Passed with scheme/host/port targets whose text is already in canonical form, so hosts given
// with a scheme here must be written that way: lower case, and IPv6 literals in brackets.
constexpr auto kCanonical = url::SchemeHostPortTuple::kAlreadyCanonicalized;
using test::JobRecorder;

// A malformed literal fails the test but does not stop it, because the fatal gtest assertions
// cannot be used in a function that returns a value. The text is streamed so that the failure
// names the bad literal.
IPAddress Ip(const char* text) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return address;
}

IPEndPoint Ep(const char* text, uint16_t port) {
  return IPEndPoint(Ip(text), port);
}

// A manager whose reachability checks answer from a table (OK unless the
// address is listed) and are counted, so that no test depends on the
// machine's routes.
class ScriptedManager : public HostResolverManager {
 public:
  ScriptedManager(const HostResolverManagerOptions& options,
                  std::unique_ptr<DnsClient> client)
      : HostResolverManager(options, nullptr, nullptr, std::move(client)) {}

  // Stands in for the real check. It counts the call and notes the socket factory before choosing
  // an answer, so pending checks are counted too. With a synchronous answer the callback is
  // dropped without being run; the return value is the whole result.
  int StartGloballyReachableCheck(const IPAddress& address,
                                  const SourcedNetLog& /*net_log*/,
                                  SocketFactory* socket_factory,
                                  NetCompletionCallback callback) override {
    ++checks;
    factories.push_back(socket_factory);
    // Only one callback is kept: a second check made while pending is set would overwrite the
    // first. The tests can rely on one slot because callers that arrive during an IPv6 probe join
    // it instead of starting another.
    if (pending) {
      pending_callback = std::move(callback);
      return ERR_IO_PENDING;
    }
    // The lookup is by the address's printed form, so keys must be spelled as ToString() prints
    // them, for example "2001:500:2f::f" with its zeros compressed.
    auto found = results.find(address.ToString());
    return found == results.end() ? OK : found->second;
  }

  // Net error to return for an address, by its printed form. An address without an entry is
  // reachable.
  std::map<std::string, int> results;
  int checks = 0;
  // The socket factory of each check, in order.
  std::vector<SocketFactory*> factories;
  // While set, a check returns ERR_IO_PENDING and ignores the results table; the test ends it by
  // running pending_callback with the error of its choice.
  bool pending = false;
  NetCompletionCallback pending_callback;
};

// One nameserver is enough for the manager to plan the built-in DNS task. Without this
// configuration a plain name gets the system task alone, as the last two rows of LocalRoad show.
DnsConfig UsableConfig() {
  DnsConfig config;
  config.nameservers.push_back(Ep("127.0.0.1", 53));
  return config;
}

class HostResolverManagerTest : public testing::Test {
 protected:
  // Builds a fresh manager, client, recorder and context, and replaces those of an earlier call.
  // The raw pointers are taken before each object is moved to its owner: the client goes to the
  // manager, then the manager and the context go to the resolver. Raw pointers or requests kept
  // from before a second call must not be used after it.
  void SetUpManager(bool with_config, HostResolverManagerOptions options = {}) {
    auto client = std::make_unique<FakeDnsClient>();
    client_ = client.get();
    if (with_config) client_->SetConfig(UsableConfig());
    // Set after the caller's options are taken, so a value passed in for this field has no effect.
    // Tests that need the insecure client off switch it off later through
    // SetInsecureDnsClientMode.
    options.insecure_dns_client_enabled = true;
    auto manager = std::make_unique<ScriptedManager>(options, std::move(client));
    manager_ = manager.get();
    // The manager and the context's cache must read the same mock clock, or advancing the time
    // would age the probe result and the cache entries differently.
    manager_->SetTickClockForTesting(env_.GetMockTickClock());
    jobs_ = std::make_unique<JobRecorder>(manager_);
    auto context = std::make_unique<ResolveContext>(
        static_cast<URLRequestContext*>(nullptr), /*enable_caching=*/true,
        env_.GetMockTickClock());
    context_ = context.get();
    resolver_ = std::make_unique<ContextBoundHostResolver>(std::move(manager),
                                                           std::move(context));
  }

  // Declared first and so destroyed last: the manager and the context read this clock for as long
  // as they live.
  base::MockTimeEnvironment env_;
  // The three raw pointers are borrowed from objects that resolver_ owns, directly or through the
  // manager. They dangle once resolver_ is reset, until SetUpManager runs again.
  FakeDnsClient* client_ = nullptr;
  ScriptedManager* manager_ = nullptr;
  ResolveContext* context_ = nullptr;
  // Declared before resolver_, so at the end of a test the manager goes first and the recorder is
  // still there while the manager drops its jobs.
  std::unique_ptr<JobRecorder> jobs_;
  std::unique_ptr<ContextBoundHostResolver> resolver_;
};

// Also called on requests that failed or are still pending; those are expected to give an empty
// list.
std::vector<IPEndPoint> Endpoints(const HostResolveRequest& request) {
  return request.GetAddressResults().endpoints();
}

// The requests that never reach a job, and the ones that go to one with a
// planned remainder.
TEST_F(HostResolverManagerTest, LocalRoad) {
  struct Case {
    const char* name;
    // A scheme/host/port target when `scheme` is set, else host and port.
    const char* scheme;
    const char* host;
    uint16_t port;
    ResolveOptions options;
    bool with_config;
    // Addresses the reachability check calls unreachable.
    std::vector<const char*> unreachable;
    // What Start() returns. ERR_IO_PENDING goes with an expected job; the other values are final
    // answers.
    int expected_rv;
    // The detailed error, which can differ from the returned one: a local-only miss returns
    // ERR_NAME_NOT_RESOLVED but records ERR_DNS_CACHE_MISS. It is not compared for pending rows,
    // which have no result yet.
    int expected_error_info;
    std::vector<IPEndPoint> expected_endpoints;
    std::set<std::string> expected_aliases;
    // The tasks the job got, when one is expected.
    std::optional<ResolveTaskSequence> expected_job_tasks;
  };
  ResolveOptions a_only;
  a_only.dns_query_type = DnsQueryType::A;
  ResolveOptions aaaa_only;
  aaaa_only.dns_query_type = DnsQueryType::AAAA;
  ResolveOptions canon;
  canon.include_canonical_name = true;
  ResolveOptions txt;
  txt.dns_query_type = DnsQueryType::TXT;
  ResolveOptions local_only;
  local_only.source = HostResolverSource::kLocalOnly;
  // 4093 letters plus the 4 characters of ".com" make 4097. The string needs a variable of its own
  // because its row stores only the c_str() pointer, which must stay valid while the loop runs.
  const std::string too_long = std::string(4093, 'a') + ".com";

  const Case cases[] = {
      {"localhost", nullptr, "localhost", 80, {}, false, {}, OK, OK,
       {Ep("::1", 80), Ep("127.0.0.1", 80)}, {}, std::nullopt},
      {"upper case, trailing dot", nullptr, "LOCALHOST.", 80, {}, false, {},
       OK, OK, {Ep("::1", 80), Ep("127.0.0.1", 80)}, {}, std::nullopt},
      {"below localhost", nullptr, "a.b.localhost", 80, {}, false, {}, OK, OK,
       {Ep("::1", 80), Ep("127.0.0.1", 80)}, {}, std::nullopt},
      {"localhost, A only", nullptr, "localhost", 80, a_only, false, {}, OK, OK,
       {Ep("127.0.0.1", 80)}, {}, std::nullopt},
      // IPv6 looks unreachable: the family narrows to A, but localhost
      // keeps ::1.
      {"localhost without IPv6", nullptr, "localhost", 80, {}, true,
       {"2001:500:2f::f"}, OK, OK, {Ep("::1", 80), Ep("127.0.0.1", 80)}, {},
       std::nullopt},
      {"IPv4 literal asked for AAAA", nullptr, "127.0.0.1", 80, aaaa_only,
       false, {}, ERR_NAME_NOT_RESOLVED, ERR_NAME_NOT_RESOLVED, {}, {},
       std::nullopt},
      {"IPv4 literal with its name", nullptr, "127.0.0.1", 80, canon, false,
       {}, OK, OK, {Ep("127.0.0.1", 80)}, {"127.0.0.1"}, std::nullopt},
      {"bracketed literal of a scheme target", "https", "[::1]", 443, {},
       false, {}, OK, OK, {Ep("::1", 443)}, {}, std::nullopt},
      {"IPv4 literal on an IPv6-only network", nullptr, "192.0.2.1", 80, {},
       false, {"192.0.2.1"}, ERR_IO_PENDING, OK, {}, {},
       ResolveTaskSequence{ResolveTaskKind::kNat64, ResolveTaskKind::kCacheLookup,
                           ResolveTaskKind::kHosts, ResolveTaskKind::kSystem}},
      {"the same, local only", nullptr, "192.0.2.1", 80, local_only, false,
       {"192.0.2.1"}, OK, OK, {Ep("192.0.2.1", 80)}, {}, std::nullopt},
      {"4097 characters", nullptr, too_long.c_str(), 80, {}, false, {},
       ERR_NAME_NOT_RESOLVED, ERR_NAME_NOT_RESOLVED, {}, {}, std::nullopt},
      {"invalid name", nullptr, "a..b", 80, {}, false, {},
       ERR_NAME_NOT_RESOLVED, ERR_NAME_NOT_RESOLVED, {}, {}, std::nullopt},
      {"local only, nothing local", nullptr, "example.test", 80, local_only,
       true, {}, ERR_NAME_NOT_RESOLVED, ERR_DNS_CACHE_MISS, {}, {},
       std::nullopt},
      {".local for TXT", nullptr, "printer.local", 80, txt, false, {},
       ERR_IO_PENDING, OK, {}, {}, ResolveTaskSequence{ResolveTaskKind::kMdns}},
      {".local for addresses", nullptr, "printer.local", 80, {}, true, {},
       ERR_IO_PENDING, OK, {}, {},
       ResolveTaskSequence{ResolveTaskKind::kSystem}},
      {"a name with a usable client", nullptr, "example.test", 80, {}, true, {},
       ERR_IO_PENDING, OK, {}, {},
       ResolveTaskSequence{ResolveTaskKind::kDns, ResolveTaskKind::kSystem}},
      {"a name without a client configuration", nullptr, "example.test", 80, {},
       false, {}, ERR_IO_PENDING, OK, {}, {},
       ResolveTaskSequence{ResolveTaskKind::kSystem}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpManager(c.with_config);
    for (const char* address : c.unreachable) {
      // Filled in after SetUpManager, which made a new manager with an empty table, and before
      // Start(), which may run the checks. Listing 2001:500:2f::f makes the IPv6 probe fail;
      // listing a literal's own address makes that literal unreachable.
      manager_->results[address] = ERR_FAILED;
    }
    std::unique_ptr<HostResolveRequest> request =
        c.scheme ? resolver_->CreateRequest(
                       url::SchemeHostPortTuple(c.scheme, c.host, c.port,
                                                kCanonical),
                       NetworkAnonymizationKey(), SourcedNetLog(), c.options)
                 : resolver_->CreateRequest(HostAndPort(c.host, c.port),
                                            NetworkAnonymizationKey(),
                                            SourcedNetLog(), c.options);
    bool called = false;
    EXPECT_EQ(c.expected_rv,
              request->Start(base::BindSingleUse([&called](int) { called = true; })));
    // Gives a wrongly posted callback the chance to run before the check below. Synchronous
    // answers must not call back, and pending requests cannot finish because the recorder's jobs
    // do no work.
    env_.RunUntilIdle();
    EXPECT_FALSE(called);
    if (c.expected_rv != ERR_IO_PENDING) {
      EXPECT_EQ(c.expected_error_info, request->GetResolveErrorInfo().error);
    }
    EXPECT_EQ(c.expected_endpoints, Endpoints(*request));
    EXPECT_EQ(c.expected_aliases, request->GetDnsAliasResults());
    // A planned remainder must reach exactly one job, started once and holding this one request. A
    // row without expected tasks must leave no job behind, which also catches an answer that is
    // right but started needless work.
    if (c.expected_job_tasks) {
      ASSERT_EQ(1u, jobs_->records.size());
      EXPECT_EQ(*c.expected_job_tasks, jobs_->records[0]->params.tasks);
      EXPECT_EQ(1, jobs_->records[0]->run_next_task_calls);
      EXPECT_EQ(1u, jobs_->records[0]->requests.size());
    } else {
      EXPECT_TRUE(jobs_->records.empty());
    }
    // The request goes before the resolver that made it, and both go before the next row builds
    // new ones.
    request.reset();
    resolver_.reset();
  }
}

// System lookups run on pool workers outside any sequence, where the
// reloader cannot register for DNS changes; the manager registers it on its
// own sequence when it is made. (Each test runs in a process of its own.)
TEST_F(HostResolverManagerTest, ConstructionReadiesTheSystemResolversReload) {
  // Made first where a system lookup makes it: on a thread of no sequence.
  std::thread([] { DnsReloader::Get(); }).join();
  // If it is registered already, the check at the end would pass whatever the manager did, so the
  // test is skipped rather than passed for nothing.
  if (DnsReloader::Get().IsRegisteredForTesting()) {
    GTEST_SKIP() << "an earlier test in this process registered the "
                    "process-wide reloader";
  }
  SetUpManager(/*with_config=*/false);
  EXPECT_TRUE(DnsReloader::Get().IsRegisteredForTesting());
}

// With or without a DNS configuration: only the IPv6 narrowing needs one.
TEST_F(HostResolverManagerTest, QueryTypesOfSchemeTargets) {
  for (bool with_config : {true, false}) {
    SCOPED_TRACE(with_config ? "with a configuration" : "without one");
    SetUpManager(with_config);
    // A good probe result keeps AAAA in the set; with a failed one the rows with a configuration
    // would narrow to A and hide what the scheme adds.
    manager_->SetLastIpv6ProbeResultForTesting(true);
    struct Case {
      const char* scheme;
      DnsQueryTypeSet expected;
    } cases[] = {
        {"https", {DnsQueryType::A, DnsQueryType::AAAA, DnsQueryType::HTTPS}},
        {"wss", {DnsQueryType::A, DnsQueryType::AAAA, DnsQueryType::HTTPS}},
        {"ftp", {DnsQueryType::A, DnsQueryType::AAAA}},
        {nullptr, {DnsQueryType::A, DnsQueryType::AAAA}},
    };
    // Port 443 is the same for all rows, so the HTTPS type can come only from the scheme: "ftp" on
    // 443 gets just A and AAAA, as does a target without a scheme.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.scheme ? c.scheme : "host and port");
      ResolveJobKey key(
          c.scheme ? ResolveTarget(url::SchemeHostPortTuple(c.scheme, "a.test", 443, kCanonical))
                   : ResolveTarget(HostAndPort("a.test", 443)));
      IPAddress address;
      manager_->FillJobKey(NetworkAnonymizationKey(), ResolveOptions(),
                           SourcedNetLog(), &key, &address);
      EXPECT_EQ(c.expected, key.query_types);
    }
    {
      // The block limits the feature change to this one check, so that the next round of the outer
      // loop again starts with the feature in its former state.
      ScopedDnsFeatureForTesting off(kUseDnsHttpsSvcb, false);
      ResolveJobKey key(ResolveTarget(url::SchemeHostPortTuple("https", "a.test", 443, kCanonical)));
      IPAddress address;
      manager_->FillJobKey(NetworkAnonymizationKey(), ResolveOptions(),
                           SourcedNetLog(), &key, &address);
      EXPECT_EQ((DnsQueryTypeSet{DnsQueryType::A, DnsQueryType::AAAA}),
                key.query_types);
    }
  }
}

// IPv6 found unreachable narrows a name's lookup to A, unless
// "EnableIPv6ReachabilityOverride" is on when the manager is made.
TEST_F(HostResolverManagerTest, Ipv6ReachabilityOverrideKeepsAaaa) {
  for (bool override_on : {false, true}) {
    SCOPED_TRACE(override_on);
    base::ScopedFeatureStateForTesting feature("EnableIPv6ReachabilityOverride",
                                               override_on);
    // The configuration is required here: without one the failed probe would not narrow the types,
    // and both rounds would give A and AAAA. The manager is made after the feature is set because
    // it reads the feature at construction.
    SetUpManager(/*with_config=*/true);
    manager_->SetLastIpv6ProbeResultForTesting(false);
    ResolveJobKey key(ResolveTarget(HostAndPort("a.test", 443)));
    IPAddress address;
    manager_->FillJobKey(NetworkAnonymizationKey(), ResolveOptions(),
                         SourcedNetLog(), &key, &address);
    EXPECT_EQ(key.query_types,
              override_on
                  ? (DnsQueryTypeSet{DnsQueryType::A, DnsQueryType::AAAA})
                  : DnsQueryTypeSet{DnsQueryType::A});
    // The flag must go together with the narrowing: set when AAAA was taken out for lack of IPv6,
    // clear when the override kept it.
    EXPECT_EQ((key.flags & host_resolver_flags::kDefaultFamilyDueToNoIpv6) != 0,
              !override_on);
    // Ends the manager while the feature override is still in scope, so no manager outlives the
    // state it was made under.
    resolver_.reset();
  }
}

// Asks for the plan directly, without a request or a job. The expected order matters as much as
// the members, since a sequence is compared step by step. A client that prefers to fall back from
// secure gets in automatic mode the same plan as with secure DNS off.
TEST_F(HostResolverManagerTest, PlanBySecureMode) {
  SetUpManager(/*with_config=*/true);
  using K = ResolveTaskKind;
  struct Case {
    const char* name;
    SecureDnsMode mode;
    CacheUsage cache_usage;
    bool prefer_fallback_from_secure;
    ResolveTaskSequence expected;
  } cases[] = {
      {"off", SecureDnsMode::kOff, CacheUsage::kAllowed, false,
       {K::kCacheLookup, K::kHosts, K::kDns, K::kSystem}},
      {"off, no cache", SecureDnsMode::kOff, CacheUsage::kDisallowed, false,
       {K::kHosts, K::kDns, K::kSystem}},
      // The combined lookup in front goes; the per-kind lookups follow the
      // hosts step, around the secure step.
      {"automatic", SecureDnsMode::kAutomatic, CacheUsage::kAllowed, false,
       {K::kHosts, K::kSecureCacheLookup, K::kSecureDns, K::kInsecureCacheLookup,
        K::kDns, K::kSystem}},
      {"automatic, local first", SecureDnsMode::kAutomatic,
       CacheUsage::kStaleAllowed, false,
       {K::kCacheLookup, K::kHosts, K::kSecureDns, K::kDns, K::kSystem}},
      {"automatic, secure not preferred", SecureDnsMode::kAutomatic,
       CacheUsage::kAllowed, true,
       {K::kCacheLookup, K::kHosts, K::kDns, K::kSystem}},
      // No DNS-over-HTTPS server is configured: nothing can serve it, and
      // the system resolver is not allowed in secure mode.
      {"secure", SecureDnsMode::kSecure, CacheUsage::kAllowed, false,
       {K::kSecureCacheLookup, K::kHosts}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_->prefer_fallback_from_secure = c.prefer_fallback_from_secure;
    ResolveJobKey key(ResolveTarget(HostAndPort("a.test", 80)));
    // FillJobKey is not called here, so the test sets the types and the mode it would otherwise
    // have worked out.
    key.query_types = {DnsQueryType::A, DnsQueryType::AAAA};
    key.secure_dns_mode = c.mode;
    ResolveTaskSequence tasks;
    manager_->PlanTaskSequence(key, c.cache_usage, SecureDnsPolicy::kAllow,
                               &tasks);
    EXPECT_EQ(c.expected, tasks);
  }
}

// A bootstrap request for a name with preset addresses is answered from the preset, while a secure
// lookup for the same name is started beside it.
TEST_F(HostResolverManagerTest, BootstrapPresetAnswersAndStartsOneSecureJob) {
  SetUpManager(/*with_config=*/true);
  client_->presets["doh.test"] = {Ep("192.0.2.7", 443)};
  ResolveOptions bootstrap;
  bootstrap.secure_dns_policy = SecureDnsPolicy::kBootstrap;
  // The recorder never finishes the first round's job, so the second request finds it still
  // running. It must get the preset answer again without adding a second record.
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<HostResolveRequest> request = resolver_->CreateRequest(
        url::SchemeHostPortTuple("https", "doh.test", 443, kCanonical),
        NetworkAnonymizationKey(), SourcedNetLog(), bootstrap);
    EXPECT_EQ(OK, request->Start(base::BindSingleUse([](int) {})));
    EXPECT_EQ(std::vector<IPEndPoint>{Ep("192.0.2.7", 443)},
              Endpoints(*request));
  }
  ASSERT_EQ(1u, jobs_->records.size());
  const test::JobRecord& job = *jobs_->records[0];
  EXPECT_EQ(SecureDnsMode::kSecure, job.params.key.secure_dns_mode);
  EXPECT_EQ(ResolveTaskSequence{ResolveTaskKind::kSecureDns}, job.params.tasks);
  EXPECT_EQ(NetRequestPriority::LOW, job.params.priority);
  EXPECT_EQ(1, job.run_next_task_calls);
  // The job runs on its own account: both requests were answered synchronously, so neither was
  // attached to it. That is also why it exists after they are destroyed.
  EXPECT_TRUE(job.requests.empty());
}

TEST_F(HostResolverManagerTest, CacheHitAndHostsHit) {
  SetUpManager(/*with_config=*/true);
  ResolveJobKey key(ResolveTarget(HostAndPort("cached.test", 80)));
  IPAddress unused;
  // Lets the manager fill in the key just as it will for the request, so that the entry stored
  // below lies where the request looks. A key put together by hand could miss on its flags or
  // query types.
  manager_->FillJobKey(NetworkAnonymizationKey(), ResolveOptions(),
                       SourcedNetLog(), &key, &unused);
  // Stored with port 0; the request gets the address back with its own port, 80. The entry lives
  // 60 seconds and the mock clock does not move, so the hit must be fresh.
  context_->host_cache()->Set(
      key.ToCacheKey(false),
      HostCacheEntry(OK, {Ep("192.0.2.1", 0)}, {}, HostCacheEntrySource::kDns),
      env_.NowTicks(), base::TimeDelta::FromSeconds(60));
  std::unique_ptr<HostResolveRequest> request =
      resolver_->CreateRequest(HostAndPort("cached.test", 80),
                               NetworkAnonymizationKey(), SourcedNetLog(), {});
  EXPECT_EQ(OK, request->Start(base::BindSingleUse([](int) {})));
  EXPECT_EQ(std::vector<IPEndPoint>{Ep("192.0.2.1", 80)}, Endpoints(*request));
  ASSERT_TRUE(request->GetStaleInfo());
  EXPECT_FALSE(request->GetStaleInfo()->is_stale());
  EXPECT_EQ(ResolutionDetails::kHostCache,
            request->GetResolutionDetails()->source);

  DnsConfig config = UsableConfig();
  // Only an IPv4 address is listed, which is enough to answer a request that asks for both
  // families. The request spells the name "HOSTS.test", so the match must ignore case.
  config.hosts[DnsHostsKey{"hosts.test", ADDRESS_FAMILY_IPV4}] = Ip("192.0.2.9");
  client_->SetConfig(config);
  std::unique_ptr<HostResolveRequest> hosts_request =
      resolver_->CreateRequest(HostAndPort("HOSTS.test", 80),
                               NetworkAnonymizationKey(), SourcedNetLog(), {});
  EXPECT_EQ(OK, hosts_request->Start(base::BindSingleUse([](int) {})));
  EXPECT_EQ(std::vector<IPEndPoint>{Ep("192.0.2.9", 80)},
            Endpoints(*hosts_request));
  EXPECT_EQ(ResolutionDetails::kLocal,
            hosts_request->GetResolutionDetails()->source);
  // Both answers came before any job was needed: one from the cache, one from the hosts table.
  EXPECT_TRUE(jobs_->records.empty());
}

TEST_F(HostResolverManagerTest, RequestsShareOneJobAndCancelOnDestruction) {
  SetUpManager(/*with_config=*/false);
  auto make = [&] {
    return resolver_->CreateRequest(HostAndPort("a.test", 80),
                                    NetworkAnonymizationKey(), SourcedNetLog(),
                                    {});
  };
  std::unique_ptr<HostResolveRequest> first = make();
  std::unique_ptr<HostResolveRequest> second = make();
  int completions = 0;
  EXPECT_EQ(ERR_IO_PENDING,
            first->Start(base::BindSingleUse([&](int) { ++completions; })));
  EXPECT_EQ(ERR_IO_PENDING,
            second->Start(base::BindSingleUse([&](int) { ++completions; })));
  ASSERT_EQ(1u, jobs_->records.size());
  EXPECT_EQ(2u, jobs_->records[0]->requests.size());
  // Destroying a request is how it is cancelled. It leaves the job's list without its callback
  // being run, and the job goes on for the first request.
  second.reset();
  EXPECT_EQ(1u, jobs_->records[0]->requests.size());
  EXPECT_EQ(0, completions);

  // The job finishes its remaining request.
  auto* remaining =
      static_cast<HostResolverManagerRequestImpl*>(jobs_->records[0]->requests[0]);
  // The recorder's job cannot complete, so the test makes the call a job would make. The request
  // must then run its callback once and keep the error for GetResolveErrorInfo().
  remaining->OnJobCompleted(remaining->job_key(), ERR_DNS_SERVER_FAILURE, false);
  EXPECT_EQ(1, completions);
  EXPECT_EQ(ERR_DNS_SERVER_FAILURE, first->GetResolveErrorInfo().error);
}

// Without partitioned connections, callers with different anonymization
// keys share the job (and so the cache entry) of a host.
TEST_F(HostResolverManagerTest, AnonymizationKeysDoNotSplitUnpartitioned) {
  SetUpManager(/*with_config=*/false);
  std::vector<std::unique_ptr<HostResolveRequest>> requests;
  for (int i = 0; i < 2; ++i) {
    // CreateTransient() gives a different key each time, so the two requests could not share a job
    // if the caller's key went into the job key. The job must carry the empty key instead.
    requests.push_back(resolver_->CreateRequest(
        HostAndPort("a.test", 80), NetworkAnonymizationKey::CreateTransient(),
        SourcedNetLog(), {}));
    EXPECT_EQ(ERR_IO_PENDING, requests.back()->Start(base::BindSingleUse([](int) {})));
  }
  ASSERT_EQ(1u, jobs_->records.size());
  EXPECT_EQ(2u, jobs_->records[0]->requests.size());
  EXPECT_EQ(NetworkAnonymizationKey(),
            jobs_->records[0]->params.key.network_anonymization_key);
}

TEST_F(HostResolverManagerTest, RemovingTheContextRemovesItsJobs) {
  SetUpManager(/*with_config=*/false);
  std::unique_ptr<HostResolveRequest> request =
      resolver_->CreateRequest(HostAndPort("a.test", 80),
                               NetworkAnonymizationKey(), SourcedNetLog(), {});
  EXPECT_EQ(ERR_IO_PENDING, request->Start(base::BindSingleUse([](int) {})));
  ASSERT_EQ(1u, jobs_->records.size());
  // The record belongs to the recorder and not to the job, so it can still be read after the job
  // is destroyed.
  const test::JobRecord& job = *jobs_->records[0];
  EXPECT_TRUE(job.in_map);
  // The job would finish its requests; the fake drops them.
  jobs_->records[0]->requests.clear();
  // The request must be told that its job is gone before the shutdown; it would otherwise go on
  // counting itself as part of a job that no longer lists it.
  static_cast<HostResolverManagerRequestImpl*>(request.get())
      ->OnJobCancelled(
          static_cast<HostResolverManagerRequestImpl*>(request.get())->job_key());
  // Shutting the resolver down takes its context out of the manager. The job must leave the map,
  // be told about the context and be destroyed, while the manager itself lives on and can still be
  // asked for its map.
  resolver_->OnShutdown();
  EXPECT_TRUE(job.removed_from_map);
  EXPECT_TRUE(job.context_removed);
  EXPECT_TRUE(job.destroyed);
  EXPECT_TRUE(manager_->job_map().empty());
}

TEST_F(HostResolverManagerTest, InsecureModeChangesAbortWithTheDispatcherStopped) {
  SetUpManager(/*with_config=*/true);
  std::unique_ptr<HostResolveRequest> request =
      resolver_->CreateRequest(HostAndPort("a.test", 80),
                               NetworkAnonymizationKey(), SourcedNetLog(), {});
  EXPECT_EQ(ERR_IO_PENDING, request->Start(base::BindSingleUse([](int) {})));
  // The configuration and the enabled client give this job a built-in DNS step, which is what a
  // mode change has to abort.
  const test::JobRecord& job = *jobs_->records[0];
  const int calls = client_->set_insecure_calls;

  // The unsupported mode is refused: nothing changes, nothing is aborted.
  manager_->SetInsecureDnsClientMode(HostResolverManager::kInsecureDnsUnsupported,
                                     true);
  EXPECT_EQ(calls, client_->set_insecure_calls);
  EXPECT_TRUE(client_->CanUseInsecureDnsTransactions());
  EXPECT_EQ(0, job.aborts_run);

  // The same mode again: no abort.
  manager_->SetInsecureDnsClientMode(HostResolverManager::kInsecureDnsOn, true);
  EXPECT_EQ(0, job.aborts_run);

  // The one real change, from on to off. The record shows a limit of 0 jobs at the moment of the
  // abort, so a slot freed by an aborted job cannot start another one midway. Afterwards the
  // default limit must be back.
  manager_->SetInsecureDnsClientMode(HostResolverManager::kInsecureDnsOff, true);
  EXPECT_FALSE(client_->CanUseInsecureDnsTransactions());
  EXPECT_EQ(1, job.aborts_run);
  EXPECT_EQ(ERR_NETWORK_CHANGED, job.last_abort_error);
  EXPECT_EQ(0u, job.total_jobs_at_abort);
  EXPECT_EQ(HostResolverManager::kDefaultMaxRunningJobs,
            manager_->dispatcher()->GetLimits().total_jobs);
}

TEST(HostResolverManagerLimitsTest, DispatchTrialGroups) {
  // A group is six reserved counts, then the total, with spaces allowed. A sum equal to the total
  // is accepted when the first count is 1 (six ones and 6), but not when it is 0 (0+1+1+1+1+1 = 5
  // of 5), where nothing is left for the first. In the wrap-around rows the sum is 0 in 64 bits,
  // which would seem to fit into 5.
  struct Case {
    const char* group;
    std::vector<size_t> reserved;
    size_t total;
  } cases[] = {
      {"0:0:0:0:0:0:64", {0, 0, 0, 0, 0, 0}, 64},
      {"1:1:1:1:1:1:6", {1, 1, 1, 1, 1, 1}, 6},
      {" 0 : 2 :0:0:0:3: 10", {0, 2, 0, 0, 0, 3}, 10},
      // Broken groups give the defaults.
      {"0:1:1:1:1:1:5", {0, 0, 0, 0, 0, 0}, 64},
      {"5:5:0:0:0:0:6", {0, 0, 0, 0, 0, 0}, 64},
      {"1:1:1:1:1:6", {0, 0, 0, 0, 0, 0}, 64},
      {"1:1:1:1:1:x:6", {0, 0, 0, 0, 0, 0}, 64},
      // Reservations whose sum wraps around do not fit either.
      {"18446744073709551615:1:0:0:0:0:5", {0, 0, 0, 0, 0, 0}, 64},
      {"1:18446744073709551615:0:0:0:0:5", {0, 0, 0, 0, 0, 0}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    // A new list for each row, so that the trial registered for one group does not decide the
    // limits of the next.
    base::FieldTrialList list(nullptr);
    EXPECT_TRUE(
        base::FieldTrialList::Register(base::TaskRunnerRef<base::FieldTrial>(
            new base::FieldTrial("HostResolverDispatch", c.group))));
    const DispatcherLimits limits =
        HostResolverManager::GetDispatcherLimits(HostResolverManagerOptions());
    EXPECT_EQ(c.reserved, limits.reserved_slots);
    EXPECT_EQ(c.total, limits.total_jobs);

    // An explicit number in the options beats the trial: the total is 8 for valid and broken
    // groups alike.
    HostResolverManagerOptions eight;
    eight.max_concurrent_resolves = 8;
    EXPECT_EQ(8u, HostResolverManager::GetDispatcherLimits(eight).total_jobs);
  }
}

// The trial can only take the system fallback away, never grant it. The group is matched by a
// case-sensitive prefix: "AsyncDnsNoFallbackSomething" turns the fallback off,
// "asyncdnsnofallback" leaves the option as it is.
TEST(HostResolverManagerLimitsTest, QueueLimitAndSystemFallbackTrial) {
  base::MockTimeEnvironment env;
  struct Case {
    const char* async_dns_group;
    bool option;
    bool expected_fallback;
  } cases[] = {
      {nullptr, true, true},
      {"AsyncDnsNoFallbackSomething", true, false},
      {"asyncdnsnofallback", true, true},
      {nullptr, false, false},
      {"asyncdnsnofallback", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.async_dns_group ? c.async_dns_group : "no group")
                 << " / option " << c.option);
    base::FieldTrialList list(nullptr);
    if (c.async_dns_group) {
      EXPECT_TRUE(
          base::FieldTrialList::Register(base::TaskRunnerRef<base::FieldTrial>(
              new base::FieldTrial("AsyncDns", c.async_dns_group))));
    }
    HostResolverManagerOptions options;
    options.max_concurrent_resolves = 8;
    options.allow_fallback_to_system = c.option;
    HostResolverManager manager(options, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.expected_fallback, manager.allow_fallback_to_system());
    // The queue limit follows from the concurrency limit, 100 queued jobs for each running one: 8
    // * 100 = 800.
    EXPECT_EQ(800u, manager.max_queued_jobs());
    EXPECT_EQ(base::TimeDelta::FromSeconds(6),
              manager.system_task_params().unresponsive_delay);
  }
}

// A socket factory no socket is asked of: only its address counts.
class UnusedSocketFactory : public SocketFactory {
 public:
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind, NetLog*, const NetLogSource&) override {
    ADD_FAILURE() << "no socket is made";
    return nullptr;
  }
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList&, SocketPerformanceWatcher*, NetworkQualityEstimator*,
      NetLog*, const NetLogSource&) override {
    ADD_FAILURE() << "no socket is made";
    return nullptr;
  }
};

// A request context that names its client socket factory.
class ContextWithSocketFactory : public URLRequestContext {
 public:
  explicit ContextWithSocketFactory(SocketFactory* factory) : factory_(factory) {}
  std::unique_ptr<URLRequest> CreateRequest(const url::CanonicalURL&,
                                            NetRequestPriority,
                                            URLRequestDelegate*,
                                            TrafficAnnotation, bool,
                                            const NetLogSource&) override {
    return nullptr;
  }
  SocketFactory* GetClientSocketFactory() const override { return factory_; }

 private:
  // Not owned, and may be null, which is how a context says that it names no factory.
  SocketFactory* const factory_;
};

// A request's reachability probe goes through the client socket factory of
// its context's request context when that names one (a context bound to a
// network probes that network), else the resolve context's own.
TEST_F(HostResolverManagerTest, ProbesUseTheRequestContextsSocketFactory) {
  // Declared before the loop, so the factory and the two contexts outlive each round's resolver,
  // which points at them.
  UnusedSocketFactory own;
  ContextWithSocketFactory with_factory(&own);
  ContextWithSocketFactory without_factory(nullptr);
  const struct {
    const char* name;
    URLRequestContext* request_context;
    // Null stands for the resolve context's own factory. The table cannot name that one, because
    // SetUpManager makes a new context for each row.
    SocketFactory* expected;
  } cases[] = {
      {"a context naming its factory", &with_factory, &own},
      {"a context naming none", &without_factory, nullptr},
      {"no request context", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpManager(/*with_config=*/false);
    // Set before Start(), since the probe chooses its factory while the request starts.
    context_->set_url_request_context(c.request_context);
    std::unique_ptr<HostResolveRequest> request = resolver_->CreateRequest(
        HostAndPort("a.test", 80), NetworkAnonymizationKey(), SourcedNetLog(),
        std::nullopt);
    (void)request->Start(base::BindSingleUse([](int) {}));
    ASSERT_FALSE(manager_->factories.empty());
    // The first check a request makes is the IPv6 probe; only that one is compared, whatever
    // checks follow it.
    EXPECT_EQ(manager_->factories.front(),
              c.expected ? c.expected : context_->socket_factory());
    request.reset();
    resolver_.reset();
  }
}

TEST_F(HostResolverManagerTest, Ipv6ProbeIsReusedForOneSecond) {
  SetUpManager(/*with_config=*/false);
  NetLog log;
  RecordingNetLogObserver observer;
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  const SourcedNetLog net_log =
      SourcedNetLog::Make(&log, NetLogSourceType::NONE);
  auto check = [&] {
    return manager_->StartIpv6ReachabilityCheck(net_log, nullptr,
                                                base::BindSingleUse([](int) {}));
  };
  manager_->results["2001:500:2f::f"] = ERR_FAILED;
  // OK says only that the check is finished, not that IPv6 works: here the probe failed, and the
  // finding is read from last_ipv6_probe_result().
  EXPECT_EQ(OK, check());
  EXPECT_EQ(1, manager_->checks);
  EXPECT_FALSE(manager_->last_ipv6_probe_result());
  // 1,000,500 microseconds is just past one second, yet the result is still reused. With the
  // further 500 below the age is 1,001 milliseconds and a new probe is made. The two steps pin the
  // limit down to the millisecond.
  env_.AdvanceClock(base::TimeDelta::FromMicroseconds(1000500));
  EXPECT_EQ(OK, check());
  EXPECT_EQ(1, manager_->checks);
  env_.AdvanceClock(base::TimeDelta::FromMicroseconds(500));
  // Emptying the table makes the address reachable, so the third call can report true only if it
  // really probed again.
  manager_->results.clear();
  EXPECT_EQ(OK, check());
  EXPECT_EQ(2, manager_->checks);
  EXPECT_TRUE(manager_->last_ipv6_probe_result());

  std::vector<const RecordingNetLogObserver::Entry*> events = observer.Find(
      NetLogEventType::HOST_RESOLVER_MANAGER_IPV6_REACHABILITY_CHECK);
  ASSERT_EQ(3u, events.size());
  const bool expected_cached[] = {false, true, false};
  // A probe that answers at once is logged with its own answer.
  const bool expected_available[] = {false, false, true};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected_cached[i], *base::DictFindBool(events[i]->params, "cached"));
    EXPECT_EQ(expected_available[i],
              *base::DictFindBool(events[i]->params, "ipv6_available"));
  }
  // The observer is declared after the log and so is destroyed first; it has to be taken off
  // before that. The same holds in the next test.
  log.RemoveObserver(&observer);
}

TEST_F(HostResolverManagerTest, PendingIpv6ProbeQueuesCallers) {
  SetUpManager(/*with_config=*/false);
  manager_->pending = true;
  NetLog log;
  RecordingNetLogObserver observer;
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  // Each caller adds its number plus the result it was given, so {1, 2} shows two things at once:
  // the callers run in the order they came, and both get OK (0) although the probe itself ended
  // with ERR_FAILED.
  std::vector<int> order;
  EXPECT_EQ(ERR_IO_PENDING,
            manager_->StartIpv6ReachabilityCheck(
                SourcedNetLog::Make(&log, NetLogSourceType::NONE), nullptr,
                base::BindSingleUse([&](int rv) { order.push_back(1 + rv); })));
  // A probe still running is logged with the result known before it.
  std::vector<const RecordingNetLogObserver::Entry*> events = observer.Find(
      NetLogEventType::HOST_RESOLVER_MANAGER_IPV6_REACHABILITY_CHECK);
  ASSERT_EQ(1u, events.size());
  // No probe has finished yet, so the value logged is the one the manager starts with, which takes
  // IPv6 as available.
  EXPECT_TRUE(*base::DictFindBool(events[0]->params, "ipv6_available"));
  EXPECT_FALSE(*base::DictFindBool(events[0]->params, "cached"));
  log.RemoveObserver(&observer);
  EXPECT_EQ(ERR_IO_PENDING,
            manager_->StartIpv6ReachabilityCheck(
                SourcedNetLog(), nullptr,
                base::BindSingleUse([&](int rv) { order.push_back(2 + rv); })));
  // The second caller joined the running probe instead of starting its own.
  EXPECT_EQ(1, manager_->checks);
  std::move(manager_->pending_callback).Run(ERR_FAILED);
  EXPECT_EQ((std::vector<int>{1, 2}), order);
  EXPECT_FALSE(manager_->last_ipv6_probe_result());
  EXPECT_FALSE(manager_->probing_ipv6());
}

// While the IPv6 probe runs: a local-only request ends at once as a cache
// miss (the caller sees ERR_NAME_NOT_RESOLVED); any other request waits,
// takes a priority change into its job, and never hears anything once
// destroyed.
TEST_F(HostResolverManagerTest, RequestsWhileTheIpv6ProbeRuns) {
  SetUpManager(/*with_config=*/false);
  manager_->pending = true;
  auto make = [&](const char* host, HostResolverSource source) {
    ResolveOptions options;
    options.source = source;
    return resolver_->CreateRequest(HostAndPort(host, 80),
                                    NetworkAnonymizationKey(), SourcedNetLog(),
                                    options);
  };
  std::unique_ptr<HostResolveRequest> local_only =
      make("a.test", HostResolverSource::kLocalOnly);
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED,
            local_only->Start(base::BindSingleUse([](int) {
              ADD_FAILURE() << "a synchronous result runs no callback";
            })));
  EXPECT_EQ(ERR_DNS_CACHE_MISS, local_only->GetResolveErrorInfo().error);

  int callbacks = 0;
  std::unique_ptr<HostResolveRequest> waiting =
      make("b.test", HostResolverSource::kAny);
  // Waits on the same probe as the one before it. It is destroyed before the probe ends, so it
  // must neither get a job nor be called back.
  std::unique_ptr<HostResolveRequest> dropped =
      make("c.test", HostResolverSource::kAny);
  EXPECT_EQ(ERR_IO_PENDING,
            waiting->Start(base::BindSingleUse([&](int) { ++callbacks; })));
  EXPECT_EQ(ERR_IO_PENDING,
            dropped->Start(base::BindSingleUse([&](int) { ++callbacks; })));
  waiting->ChangeRequestPriority(NetRequestPriority::HIGHEST);
  dropped.reset();
  EXPECT_TRUE(jobs_->records.empty());

  // The waiting request goes on from inside this call, so its job can be checked straight after
  // it. The priority given before the job existed must be the one it starts with.
  std::move(manager_->pending_callback).Run(OK);
  ASSERT_EQ(1u, jobs_->records.size());
  EXPECT_EQ("b.test", jobs_->records[0]->params.key.target.GetHostnameWithoutBrackets());
  EXPECT_EQ(NetRequestPriority::HIGHEST, jobs_->records[0]->params.priority);
  // The end of the probe is not the end of the request: it now waits for its job, and its callback
  // must not have run.
  EXPECT_EQ(0, callbacks);
}

// Uses the real manager and not the scripted one, so the actual check runs through the default
// socket factory. A loopback address keeps it independent of the machine's routes, and the answer
// must come synchronously.
TEST(HostResolverManagerReachabilityTest, LoopbackDestinationIsReachable) {
  base::MockTimeEnvironment env;
  HostResolverManager manager(HostResolverManagerOptions(), nullptr, nullptr,
                              nullptr);
  EXPECT_EQ(OK, manager.StartGloballyReachableCheck(
                    Ip("127.0.0.1"), SourcedNetLog(), SocketFactory::GetDefault(),
                    base::BindSingleUse([](int) {})));
}

TEST_F(HostResolverManagerTest, ConnectionLossInvalidatesCaches) {
  SetUpManager(/*with_config=*/true);
  const HostCacheKey key("a.test", DnsQueryType::A, 0, HostResolverSource::kAny,
                         NetworkAnonymizationKey());
  context_->host_cache()->Set(
      key, HostCacheEntry(OK, {Ep("192.0.2.1", 0)}, {}, HostCacheEntrySource::kDns),
      env_.NowTicks(), base::TimeDelta::FromSeconds(60));

  manager_->OnConnectionTypeChanged(CONNECTION_WIFI);
  EXPECT_EQ(0, client_->replaced_sessions);
  // A change to another working connection keeps both the session and the cache. The entry has 60
  // seconds to live and the clock stands still, so the miss after the loss below can come only
  // from invalidation, not from age.
  EXPECT_TRUE(context_->host_cache()->Lookup(key, env_.NowTicks()));

  manager_->OnConnectionTypeChanged(CONNECTION_NONE);
  EXPECT_EQ(1, client_->replaced_sessions);
  EXPECT_FALSE(context_->host_cache()->Lookup(key, env_.NowTicks()));
}

// The system resolver's retry wait is the one the field trial gives the
// connection type the network changed to.
TEST_F(HostResolverManagerTest, UnresponsiveDelayFollowsTheConnectionType) {
  SetUpManager(/*with_config=*/false);
  base::FieldTrialList list(nullptr);
  // Registered after the manager was made, so the new delay can be seen only if the trial is read
  // when the connection type changes.
  ASSERT_TRUE(base::FieldTrialList::Register(
      base::TaskRunnerRef<base::FieldTrial>(new base::FieldTrial(
          "DnsUnresponsiveDelayMsByConnectionType", "100:200:1234"))));
  manager_->OnConnectionTypeChanged(CONNECTION_WIFI);
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(1234),
            manager_->system_task_params().unresponsive_delay);
  // The list holds three delays. Wi-Fi takes the third, 1234 milliseconds; 4G has none in it, so
  // the delay returns to the default of 6 seconds instead of keeping the Wi-Fi one.
  manager_->OnConnectionTypeChanged(CONNECTION_4G);
  EXPECT_EQ(base::TimeDelta::FromSeconds(6),
            manager_->system_task_params().unresponsive_delay);
}

// With a lifetime of zero an error is dropped, but a success is still stored: it is stale from the
// first moment, yet of use to callers that accept stale results. That is why the cache ends up
// with one entry out of two.
TEST_F(HostResolverManagerTest, ErrorsWithoutLifetimeAreNotCached) {
  SetUpManager(/*with_config=*/false);
  HostCache* cache = context_->host_cache();
  const HostCacheKey error_key("error.test", DnsQueryType::A, 0,
                               HostResolverSource::kAny,
                               NetworkAnonymizationKey());
  const HostCacheKey ok_key("ok.test", DnsQueryType::A, 0,
                            HostResolverSource::kAny, NetworkAnonymizationKey());
  manager_->StoreResultInCache(
      cache, error_key,
      HostCacheEntry(ERR_NAME_NOT_RESOLVED, HostCacheEntrySource::kDns),
      base::TimeDelta());
  manager_->StoreResultInCache(
      cache, ok_key,
      HostCacheEntry(OK, {Ep("192.0.2.1", 0)}, {}, HostCacheEntrySource::kDns),
      base::TimeDelta());
  EXPECT_EQ(1u, cache->size());
  CacheStaleness staleness;
  EXPECT_TRUE(cache->LookupStale(ok_key, env_.NowTicks(), &staleness));
  EXPECT_TRUE(staleness.is_stale());
  // A null cache is a valid argument, and the result is then simply not stored. Nothing is checked
  // afterwards; the call only has to return.
  manager_->StoreResultInCache(nullptr, ok_key,
                               HostCacheEntry(OK, HostCacheEntrySource::kDns),
                               base::TimeDelta::FromSeconds(1));
}

}  // namespace
}  // namespace net
