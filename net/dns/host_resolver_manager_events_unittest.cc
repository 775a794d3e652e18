/*
 * Feeds the manager address changes, configuration changes, DoH server notices and insecure DNS
 * fallbacks, then checks what becomes of its jobs, caches and probes. The sockets, probe runners
 * and DNS client are fakes: a test writes a plain struct such as ProbeScript or ProbeStarts, the
 * fakes keep a pointer to it, and both sides read and write it, so the struct has to outlive them.
 * Much of the manager's work is posted, so tests check once before and once after running the mock
 * environment's tasks. The fixture hands its manager to a resolver and keeps raw pointers; the
 * tests outside the fixture build their own manager.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/feature_list.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_probe_runner.h"
#include "net/dns/dns_transaction.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_test_util.h"
#include "net/dns/loopback_only.h"
#include "net/dns/resolve_context.h"
#include "net/dns/system_dns_config_change_notifier.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/socket_factory.h"

namespace net {
namespace {

// A literal that does not parse marks the test as failed but does not stop it; the caller then
// goes on with a default address.
IPAddress Ip(const char* text) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return address;
}

// A UDP socket whose connect result and local address the test picks; a
// pending connect completes when the test says so. It sends nothing.
struct ProbeScript {
  // What a connect returns at once. With `pending` set it is ignored, and the result is whatever
  // the test passes to `pending_callback`.
  int connect_rv = OK;
  // Parsed anew at each GetLocalAddress() call. The pointer is not owned, so it should name a
  // literal or something that lives as long.
  const char* local_address = "2001:db8::1";
  bool pending = false;
  // Holds the manager's completion, which shares ownership of the probe and so keeps the socket
  // alive while the connect is pending.
  NetCompletionCallback pending_callback;
  // Empty until a connect is tried, so a test can reset it and later tell whether another probe
  // went out.
  std::optional<IPEndPoint> connected_to;
};

// All the connect variants end in Connect(), so the destination is recorded whichever one the
// manager picks.
class ScriptedDatagramSocket final : public DatagramClientSocket {
 public:
  explicit ScriptedDatagramSocket(ProbeScript* script) : script_(script) {}

  int Connect(const IPEndPoint& address) override {
    script_->connected_to = address;
    return script_->connect_rv;
  }
  int ConnectOnNetwork(NetworkHandle, const IPEndPoint& address) override {
    return Connect(address);
  }
  int ConnectOnDefaultNetwork(const IPEndPoint& address) override {
    return Connect(address);
  }
  // The destination is recorded before the pending case is chosen, so a test can check it while
  // the connect is still open. A connect that finishes at once drops the callback unused, because
  // its result travels by return value.
  int ConnectAsync(const IPEndPoint& address,
                   NetCompletionCallback callback) override {
    const int rv = Connect(address);
    if (!script_->pending) return rv;
    script_->pending_callback = std::move(callback);
    return ERR_IO_PENDING;
  }
  int ConnectOnNetworkAsync(NetworkHandle, const IPEndPoint& address,
                            NetCompletionCallback callback) override {
    return ConnectAsync(address, std::move(callback));
  }
  int ConnectOnDefaultNetworkAsync(const IPEndPoint& address,
                                   NetCompletionCallback callback) override {
    return ConnectAsync(address, std::move(callback));
  }
  NetworkHandle BoundNetwork() const override { return kInvalidNetworkHandle; }
  void ApplyTag(const SocketTag&) override {}
  void EnableRecvOptimization() override {}
  int SetMulticastInterfaceIndex(uint32_t) override { return OK; }
  void Close() override {}
  int GetPeerAddress(IPEndPoint*) const override { return ERR_NOT_IMPLEMENTED; }
  // Succeeds whatever the connect returned. The port is a filler: the reachability check reads
  // only the address.
  int GetLocalAddress(IPEndPoint* address) const override {
    *address = IPEndPoint(Ip(script_->local_address), 5000);
    return OK;
  }
  int SetDontFragment() override { return OK; }
  int EnableRecvTos() override { return OK; }
  int SetTos(int, int) override { return OK; }
  void SetConfirmFlag(bool) override {}
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  DscpAndEcn LastReceivedTos() const override { return DscpAndEcn(); }
  int Read(NetBuffer*, int, NetCompletionCallback) override {
    return ERR_NOT_IMPLEMENTED;
  }
  int Write(NetBuffer*, int, NetCompletionCallback,
            const TrafficAnnotation&) override {
    return ERR_NOT_IMPLEMENTED;
  }
  int SetReceiveBufferSize(int32_t) override { return OK; }
  int SetSendBufferSize(int32_t) override { return OK; }

 private:
  ProbeScript* const script_;
  SourcedNetLog net_log_;
};

class ScriptedSocketFactory final : public SocketFactory {
 public:
  explicit ScriptedSocketFactory(ProbeScript* script) : script_(script) {}
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind, NetLog*, const NetLogSource&) override {
    // Sockets from one factory share one script, so a second connect overwrites the destination
    // and the pending callback of the first.
    return std::make_unique<ScriptedDatagramSocket>(script_);
  }
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList&, SocketPerformanceWatcher*, NetworkQualityEstimator*,
      NetLog*, const NetLogSource&) override {
    ADD_FAILURE() << "the probes open no stream";
    return nullptr;
  }

 private:
  ProbeScript* const script_;
};

// The local address the route gets decides; a failed connect fails.
TEST(GloballyReachableCheckTest, LocalAddressDecides) {
  struct Case {
    const char* local_address;
    int connect_rv;
    bool pending;
    int expected;
  } const kCases[] = {
      {"2001:db8::1", OK, false, OK},
      {"192.0.2.7", OK, false, OK},
      {"fe80::1", OK, false, ERR_FAILED},
      {"169.254.3.3", OK, false, ERR_FAILED},
      // Teredo.
      {"2001:0:4136:e378::1", OK, false, ERR_FAILED},
      {"2001:db8::1", ERR_ADDRESS_UNREACHABLE, false, ERR_FAILED},
      {"2001:db8::1", OK, true, OK},
      {"2001:0:4136:e378::1", OK, true, ERR_FAILED},
  };
  // Declared first so that it outlives the manager; the pending cases post the socket's deletion
  // to the current task runner.
  base::MockTimeEnvironment env;
  // No notifier and no DNS client: the check needs nothing but the socket factory passed to it.
  HostResolverManager manager(HostResolverManagerOptions(), nullptr, nullptr,
                              nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.local_address) + (c.pending ? " pending" : ""));
    ProbeScript script;
    script.local_address = c.local_address;
    script.connect_rv = c.connect_rv;
    script.pending = c.pending;
    ScriptedSocketFactory factory(&script);
    std::optional<int> completed;
    const int rv = manager.StartGloballyReachableCheck(
        Ip("2001:500:2f::f"), SourcedNetLog(), &factory,
        base::BindSingleUse([&completed](int result) { completed = result; }));
    ASSERT_TRUE(script.connected_to.has_value());
    EXPECT_EQ(script.connected_to->port(), 443);
    if (!c.pending) {
      EXPECT_EQ(rv, c.expected);
      // An answer given by return value must not come through the callback as well, or a caller
      // would handle it twice.
      EXPECT_FALSE(completed.has_value());
      continue;
    }
    EXPECT_EQ(rv, ERR_IO_PENDING);
    // The connect itself succeeds in both pending cases. The local address is looked up only now,
    // which is why the Teredo case still ends in ERR_FAILED.
    std::move(script.pending_callback).Run(OK);
    EXPECT_EQ(completed, c.expected);
    // The socket is freed later, never inside its own completion.
    env.RunUntilIdle();
  }
}

// The check's port: 443, unless "UseAlternativePortForGloballyReachableCheck"
// is on, when its parameter gives it (a value outside 1..65535 keeps 443).
TEST(GloballyReachableCheckTest, AlternativePortFeature) {
  // With the feature off, the 8443 is not even read. 70000 is above 65535 and falls back to 443;
  // cast to 16 bits without the range check it would have become port 4464.
  const struct {
    bool enabled;
    const char* param;  // null: none given
    int port;
  } kCases[] = {
      {false, "8443", 443},
      {true, nullptr, 443},
      {true, "8443", 8443},
      {true, "70000", 443},
  };
  base::MockTimeEnvironment env;
  HostResolverManager manager(HostResolverManagerOptions(), nullptr, nullptr,
                              nullptr);
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.enabled ? "on " : "off ") +
                 (c.param ? c.param : "-"));
    // Both overrides are scoped to one pass of the loop, so no case inherits the state or the
    // parameter of the one before.
    base::ScopedFeatureStateForTesting feature(
        kUseAlternativePortForGloballyReachableCheck.name, c.enabled);
    base::FeatureParams params;
    if (c.param) params["AlternativePortForGloballyReachableCheck"] = c.param;
    base::ScopedFeatureParamsForTesting with_params(
        kUseAlternativePortForGloballyReachableCheck, std::move(params));
    ProbeScript script;
    script.local_address = "2001:db8::1";
    ScriptedSocketFactory factory(&script);
    // The scripted connect finishes at once, so the result is the return value and the empty
    // callback does not run.
    EXPECT_EQ(OK, manager.StartGloballyReachableCheck(
                      Ip("2001:500:2f::f"), SourcedNetLog(), &factory,
                      base::BindSingleUse([](int) {})));
    ASSERT_TRUE(script.connected_to.has_value());
    EXPECT_EQ(script.connected_to->port(), c.port);
    env.RunUntilIdle();
  }
}

// Probes that only record their starts.
struct ProbeStarts {
  // One entry for each Start(), in order and across all runners, holding the flag it was given.
  std::vector<bool> network_changes;
  int runners_made = 0;
  // Counted in the destructor, so a runner waiting for its posted deletion is not yet included.
  int runners_destroyed = 0;
};

class RecordingProbeRunner final : public DnsProbeRunner {
 public:
  explicit RecordingProbeRunner(ProbeStarts* starts) : starts_(starts) {}
  ~RecordingProbeRunner() override { ++starts_->runners_destroyed; }
  void Start(bool network_change) override {
    starts_->network_changes.push_back(network_change);
  }
  base::TimeDelta GetDelayUntilNextProbe(size_t) const override {
    return base::TimeDelta();
  }

 private:
  ProbeStarts* const starts_;
};

// Hands out recording runners and fails the test if a DNS transaction is asked for, since jobs in
// these tests are not meant to reach the network.
class ProbeOnlyTransactionFactory final : public DnsTransactionFactory {
 public:
  explicit ProbeOnlyTransactionFactory(ProbeStarts* starts) : starts_(starts) {}
  std::unique_ptr<DnsTransaction> CreateTransaction(
      std::string, uint16_t, const SourcedNetLog&, DnsTransactionKind,
      SecureDnsMode, ResolveContext*, bool) override {
    ADD_FAILURE() << "no transaction is expected";
    return nullptr;
  }
  // A probe request keeps its runner until the session changes, so this count rises once per
  // session probed, not once per start.
  std::unique_ptr<DnsProbeRunner> CreateDohProbeRunner(
      ResolveContext*) override {
    ++starts_->runners_made;
    return std::make_unique<RecordingProbeRunner>(starts_);
  }
  SecureDnsMode SessionSecureDnsMode() const override {
    return SecureDnsMode::kAutomatic;
  }

 private:
  ProbeStarts* const starts_;
};

// Uses the same loopback nameserver as the configuration from SetUp() and adds a DoH server with
// automatic mode, so delivering it counts as a change. The server template has to parse, because
// the result is dereferenced unchecked.
DnsConfig ConfigWithDoh() {
  DnsConfig config;
  config.nameservers.emplace_back(IPAddress::IPv4Localhost(), 53);
  config.doh_config =
      DohConfig({*DohServerConfig::FromStrings("https://doh.test/dns-query")});
  config.secure_dns_mode = SecureDnsMode::kAutomatic;
  return config;
}

class ManagerEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto client = std::make_unique<test::FakeDnsClient>();
    // Taken before the client is moved into the manager, and valid for as long as `resolver_`
    // keeps that manager.
    client_ = client.get();
    client_->SetConfig(DnsConfig{[] {
      DnsConfig config;
      config.nameservers.emplace_back(IPAddress::IPv4Localhost(), 53);
      return config;
    }()});
    client_->SetTransactionFactory(
        std::make_unique<ProbeOnlyTransactionFactory>(&probes_));
    HostResolverManagerOptions options;
    // OnSystemDnsConfigChanged() ends jobs only if the client could make transactions before the
    // new configuration came, so the fixture starts with insecure DNS usable.
    options.insecure_dns_client_enabled = true;
    auto manager = std::make_unique<HostResolverManager>(
        options, nullptr, nullptr, std::move(client));
    manager_ = manager.get();
    manager_->SetTickClockForTesting(env_.GetMockTickClock());
    manager_->SetLastIpv6ProbeResultForTesting(true);
    // Attached before a request is made, so the index of a record matches the order in which the
    // test started its jobs.
    jobs_ = std::make_unique<test::JobRecorder>(manager_);
    auto context = std::make_unique<ResolveContext>(
        static_cast<URLRequestContext*>(nullptr), /*enable_caching=*/true,
        env_.GetMockTickClock());
    context_ = context.get();
    resolver_ = std::make_unique<ContextBoundHostResolver>(std::move(manager),
                                                           std::move(context));
  }

  // A request that goes to a job; its outcome lands in `outcomes`.
  std::unique_ptr<HostResolveRequest> StartToJob(const char* host) {
    std::unique_ptr<HostResolveRequest> request = resolver_->CreateRequest(
        HostAndPort(host, 80), NetworkAnonymizationKey(), SourcedNetLog(), {});
    // The callback keeps the `host` pointer rather than a copy until the outcome arrives, so
    // callers pass literals.
    const int rv = request->Start(base::BindSingleUse(
        [this, host](int result) { outcomes.emplace_back(host, result); }));
    // An answer at once would mean that no job was made, and the record indexes used by the tests
    // would shift.
    EXPECT_EQ(rv, ERR_IO_PENDING) << host;
    return request;
  }

  // Members are destroyed in reverse order, so the environment, whose clock the manager and the
  // context use, goes last.
  base::MockTimeEnvironment env_;
  // Declared before `resolver_` because the transaction factory inside the client keeps a pointer
  // to it.
  ProbeStarts probes_;
  test::FakeDnsClient* client_ = nullptr;
  HostResolverManager* manager_ = nullptr;
  ResolveContext* context_ = nullptr;
  std::unique_ptr<test::JobRecorder> jobs_;
  std::unique_ptr<ContextBoundHostResolver> resolver_;
  // Filled in the order in which requests complete, which need not be the order in which they were
  // started.
  std::vector<std::pair<std::string, int>> outcomes;
};

// An address change ends the running job with the dispatcher stopped and
// keeps the queued one; the caches are invalidated.
TEST_F(ManagerEventsTest, AddressChangeEndsOnlyRunningJobs) {
  std::unique_ptr<HostResolveRequest> running = StartToJob("running.test");
  std::unique_ptr<HostResolveRequest> queued = StartToJob("queued.test");
  ASSERT_EQ(jobs_->records.size(), 2u);
  // Neither job has a target network, so this flag alone separates them: an address change aborts
  // jobs in progress and leaves waiting ones queued.
  jobs_->records[0]->running = true;
  // The entry is good for 60 seconds and the test does not move the clock, so a failed lookup at
  // the end means it was invalidated, not that it expired.
  const HostCacheKey key("cached.test", DnsQueryType::A, 0,
                         HostResolverSource::kAny, NetworkAnonymizationKey());
  context_->host_cache()->Set(
      key,
      HostCacheEntry(OK, {IPEndPoint(Ip("192.0.2.1"), 0)}, {},
                     HostCacheEntrySource::kDns),
      env_.NowTicks(), base::TimeDelta::FromSeconds(60));

  manager_->OnIPAddressChanged();

  EXPECT_EQ(jobs_->records[0]->network_aborts, 1);
  // The job limit is zero while jobs are aborted. Otherwise the slot freed by the first job could
  // start the queued one in the middle of the change.
  EXPECT_EQ(jobs_->records[0]->total_jobs_at_network_abort, 0u);
  EXPECT_TRUE(jobs_->records[0]->removed_from_map);
  EXPECT_EQ(jobs_->records[1]->network_aborts, 0);
  EXPECT_TRUE(jobs_->records[1]->in_map);
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, int>>{
                          {"running.test", ERR_NAME_NOT_RESOLVED}}));
  // The callback reports the general ERR_NAME_NOT_RESOLVED; the network change shows only in the
  // detailed error.
  EXPECT_EQ(running->GetResolveErrorInfo().error, ERR_NETWORK_CHANGED);
  // The saved limits have to be back once the aborts are done, or the queued job could not start.
  EXPECT_EQ(manager_->dispatcher()->GetLimits().total_jobs,
            HostResolverManager::kDefaultMaxRunningJobs);
  EXPECT_FALSE(context_->host_cache()->Lookup(key, env_.NowTicks()));
}

// A probe that began before an address change still answers the callers
// waiting for it, but its answer is not reused afterwards.
TEST_F(ManagerEventsTest, Ipv6ProbeAcrossAnAddressChange) {
  ProbeScript script;
  script.pending = true;
  ScriptedSocketFactory factory(&script);
  std::vector<int> answered;
  // The second call joins the probe of the first. The script holds a single pending callback, so
  // running it once and getting two answers shows that both callers waited on one connect.
  auto check = [&] {
    return manager_->StartIpv6ReachabilityCheck(
        SourcedNetLog(), &factory,
        base::BindSingleUse([&answered](int rv) { answered.push_back(rv); }));
  };
  ASSERT_EQ(check(), ERR_IO_PENDING);
  ASSERT_EQ(check(), ERR_IO_PENDING);
  // Clears the time of the last probe and raises the generation while the connect is still open,
  // so the late result belongs to an older generation.
  manager_->OnIPAddressChanged();
  std::move(script.pending_callback).Run(OK);
  EXPECT_EQ(answered, (std::vector<int>{OK, OK}));
  EXPECT_TRUE(manager_->last_ipv6_probe_result());
  // The late completion still has to end the probing state, or the next check would wait for a
  // probe that is already over.
  EXPECT_FALSE(manager_->probing_ipv6());

  // Emptied so that a value found after the next check can only come from a new connect.
  script.connected_to.reset();
  EXPECT_EQ(check(), ERR_IO_PENDING) << "the old answer was reused";
  EXPECT_TRUE(script.connected_to.has_value());
  // Completes the second probe and then runs the posted deletions of both sockets.
  std::move(script.pending_callback).Run(OK);
  env_.RunUntilIdle();
}

// A new system configuration ends every job and lets the ones made
// meanwhile try the new hosts table; without a change nothing is ended.
TEST_F(ManagerEventsTest, ConfigChangeEndsAllJobsThenTriesTheHostsTable) {
  std::unique_ptr<HostResolveRequest> running = StartToJob("running.test");
  std::unique_ptr<HostResolveRequest> queued = StartToJob("queued.test");
  // One job is running and the others are queued. A configuration change ends all of them, unlike
  // an address change, which spares the queued ones.
  jobs_->records[0]->running = true;
  // The first callback asks again: its new job is the one the hosts table
  // may answer.
  std::unique_ptr<HostResolveRequest> again;
  // Started by hand instead of through StartToJob(), because its callback has to start another job
  // while the aborts are under way.
  std::unique_ptr<HostResolveRequest> retried = resolver_->CreateRequest(
      HostAndPort("retried.test", 80), NetworkAnonymizationKey(),
      SourcedNetLog(), {});
  ASSERT_EQ(ERR_IO_PENDING, retried->Start(base::BindSingleUse([&](int) {
    again = StartToJob("again.test");
  })));
  ASSERT_EQ(jobs_->records.size(), 3u);

  manager_->OnSystemDnsConfigChanged(ConfigWithDoh());

  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(jobs_->records[i]->network_aborts, 1) << i;
  }
  ASSERT_EQ(jobs_->records.size(), 4u);
  // The jobs to abort are taken out of the map before the first callback runs, so a job made by a
  // callback is not among them. It is the only one left in the map when the hosts table is tried,
  // hence a single lookup.
  EXPECT_EQ(jobs_->records[3]->network_aborts, 0);
  EXPECT_EQ(jobs_->records[3]->hosts_lookups, 1);
  EXPECT_EQ(manager_->dispatcher()->GetLimits().total_jobs,
            HostResolverManager::kDefaultMaxRunningJobs);
}

// Every DoH probe request keeps a runner going for the context's current
// session: started at once, restarted (posted) when a server becomes
// unavailable, and replaced when the session changes.
TEST_F(ManagerEventsTest, DohProbeRequestFollowsTheContext) {
  // Session and servers are settled before the request exists, so the notices from this step have
  // no observer to reach and the first runner belongs to the DoH session.
  client_->SetConfig(ConfigWithDoh());
  manager_->InvalidateAllCaches(false);
  env_.RunUntilIdle();
  std::unique_ptr<DohProbeRequest> request = resolver_->CreateDohProbeRequest();
  EXPECT_EQ(request->Start(), ERR_IO_PENDING);
  // The first start happens inside Start() itself; no posted task has run yet.
  EXPECT_EQ(probes_.network_changes, std::vector<bool>{false});

  // A new session: the old runner goes (later), the unavailability notice
  // starts a new one, posted.
  client_->ReplaceCurrentSession();
  // The session notice has to come before the unavailability notice: it cancels starts already
  // posted, so in the reverse order the new start would be lost. The `true` passed here is what
  // the second recorded start shows.
  manager_->InvalidateAllCaches(/*network_change=*/true);
  EXPECT_EQ(probes_.network_changes, std::vector<bool>{false});
  env_.RunUntilIdle();
  EXPECT_EQ(probes_.runners_made, 2);
  // The old runner is deleted by a posted task, so it is counted only after the loop has run.
  EXPECT_EQ(probes_.runners_destroyed, 1);
  EXPECT_EQ(probes_.network_changes, (std::vector<bool>{false, true}));

  // A notice for a request destroyed before its task runs does nothing.
  client_->ReplaceCurrentSession();
  // The session change hands the second runner to a posted deletion and posts a start. Destroying
  // the request cancels that start but not the deletion, so two runners are destroyed and no third
  // is made.
  manager_->InvalidateAllCaches(false);
  request.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(probes_.runners_made, 2);
  EXPECT_EQ(probes_.runners_destroyed, 2);
}

// The context must be alive when the request is created, since its weak handle is taken there, and
// gone before Start(). Start() then returns before it registers an observer, which leaves the
// destructor nothing to undo.
TEST_F(ManagerEventsTest, DohProbeRequestWithoutContextFails) {
  auto context = std::make_unique<ResolveContext>(
      static_cast<URLRequestContext*>(nullptr), false, env_.GetMockTickClock());
  std::unique_ptr<DohProbeRequest> request =
      manager_->CreateDohProbeRequestImpl(context.get());
  context.reset();
  EXPECT_EQ(request->Start(), ERR_CONTEXT_SHUT_DOWN);
}

// Insecure DNS steps aside only once the client prefers it after a
// counted fallback.
TEST_F(ManagerEventsTest, FallbackResolvesCountUntilInsecureDnsStepsAside) {
  std::unique_ptr<HostResolveRequest> request = StartToJob("a.test");
  // The client does not prefer the fallback before or after this call, so the failure is counted
  // and no work is aborted.
  manager_->OnFallbackResolve(ERR_NAME_NOT_RESOLVED);
  EXPECT_EQ(client_->insecure_fallback_failures, 1);
  EXPECT_EQ(jobs_->records[0]->aborts_run, 0);

  // Set from outside, so OnFallbackResolve() returns at its first check and neither counts nor
  // aborts. The abort belongs to the call whose own count changes the preference.
  client_->prefer_fallback_from_insecure = true;
  manager_->OnFallbackResolve(ERR_NAME_NOT_RESOLVED);
  EXPECT_EQ(client_->insecure_fallback_failures, 1)
      << "already preferred: not counted again";
  EXPECT_EQ(jobs_->records[0]->aborts_run, 0);
}

// The manager takes configurations from the system notifier it was given:
// the first makes DNS usable, the next one, a change under working
// transactions, ends the jobs; the manager leaves the notifier when it goes.
TEST(ManagerSystemConfigTest, NotifierDeliversConfigurations) {
  base::MockTimeEnvironment env;
  auto notifier = SystemDnsConfigChangeNotifier::CreateWithCore();
  DnsConfig first;
  first.nameservers.emplace_back(IPAddress(192, 0, 2, 1), 53);
  notifier->SetSystemConfig(first);
  auto client = std::make_unique<test::FakeDnsClient>();
  test::FakeDnsClient* raw_client = client.get();
  HostResolverManagerOptions options;
  options.insecure_dns_client_enabled = true;
  {
    // The inner block destroys the manager, and with it the client behind `raw_client`, while the
    // notifier lives on.
    HostResolverManager manager(options, notifier.get(), nullptr,
                                std::move(client));
    test::JobRecorder jobs(&manager);
    // The configuration is delivered by a posted task, not inside the constructor, so the client
    // has none yet.
    EXPECT_FALSE(raw_client->StoredSystemConfig().has_value());
    env.RunUntilIdle();
    EXPECT_EQ(raw_client->StoredSystemConfig(), first);
    EXPECT_TRUE(raw_client->CanUseInsecureDnsTransactions());

    // The key is made from a target alone. Without a context it has no target network, so the job
    // is among those a configuration change ends.
    ResolveJobKey key(ResolveTarget(HostAndPort("a.test", 80)));
    manager.AddJobWithoutRequest(key, CacheUsage::kAllowed, nullptr,
                                 {ResolveTaskKind::kDns},
                                 NetRequestPriority::LOWEST, SourcedNetLog());
    // One more nameserver makes this a real change. Transactions already work from the first
    // configuration, so both conditions for ending jobs hold.
    DnsConfig second = first;
    second.nameservers.emplace_back(IPAddress(192, 0, 2, 2), 53);
    notifier->SetSystemConfig(second);
    env.RunUntilIdle();
    EXPECT_EQ(raw_client->StoredSystemConfig(), second);
    ASSERT_EQ(jobs.records.size(), 1u);
    EXPECT_EQ(jobs.records[0]->network_aborts, 1);
    EXPECT_TRUE(jobs.records[0]->removed_from_map);
  }
  // A removal of an observer that is not registered would stop the process.
  notifier->SetSystemConfig(std::nullopt);
  // Runs whatever the notifier posted for the removal; by now the manager must no longer be among
  // its observers.
  env.RunUntilIdle();
}

// The loopback-only answer, read off the network thread at start-up and
// after address changes, sets the resolver flag.
TEST(ManagerLoopbackProbeTest, StartAndAddressChangesSetTheFlag) {
  // Without a pool the manager skips the interface walk and keeps its old flag, so the pool has to
  // exist before the manager does.
  base::ThreadPool::CreateAndStartInstance("ManagerLoopbackProbeTest");
  {
    base::MockTimeEnvironment env;
    // Asked directly of the machine running the test, so the test holds whether or not it has a
    // non-loopback address.
    const bool expected = HaveOnlyLoopbackAddressesUsingGetifaddrs();
    auto has_flag = [](const HostResolverManager& manager) {
      return (manager.additional_resolver_flags() &
              host_resolver_flags::kLoopbackOnly) != 0;
    };
    // Read before the manager is made, because its constructor starts the walk. Read afterwards,
    // the count might already include the reply, and the wait for one more could hang.
    const uint64_t posts = env.GetPostCount();
    HostResolverManager manager(HostResolverManagerOptions(), nullptr, nullptr,
                                nullptr);
    // The reply comes from a real worker thread. Running the idle loop alone could finish before
    // it is posted.
    env.WaitForPostCount(posts + 1);
    env.RunUntilIdle();
    EXPECT_EQ(has_flag(manager), expected);

    // Set to the wrong value on purpose, so the last check passes only if the address change led
    // to a new walk.
    manager.SetHaveOnlyLoopbackAddresses(!expected);
    const uint64_t before_change = env.GetPostCount();
    manager.OnIPAddressChanged();
    env.WaitForPostCount(before_change + 1);
    env.RunUntilIdle();
    EXPECT_EQ(has_flag(manager), expected);
  }
  // Done after the block has destroyed the manager and the environment, and it leaves later tests
  // without a pool, as they were before.
  base::ThreadPool::SetInstance(nullptr);
}

}  // namespace
}  // namespace net
