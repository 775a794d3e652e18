// Requests through the manager to jobs that run the built-in DNS client
// (and the NAT64 task on top of it) against dnsmasq on 127.0.0.1. The
// system resolver behind the DNS task is a stand-in that knows no name, so
// that no name a test asks for reaches the machine's name server.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/synchronization/lock.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/dns_transaction_test_util.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_system_task.h"
#include "net/dns/resolve_context.h"

namespace net {
namespace {

// Reachability answers from a table (reachable unless listed), without a
// socket.
class ScriptedReachabilityManager : public HostResolverManager {
 public:
  using HostResolverManager::HostResolverManager;
  int StartGloballyReachableCheck(const IPAddress& address,
                                  const SourcedNetLog&, SocketFactory*,
                                  NetCompletionCallback) override {
    auto found = unreachable.find(address.ToString());
    return found == unreachable.end() ? OK : ERR_FAILED;
  }
  std::map<std::string, bool> unreachable;
};

// The system resolver's stand-in: it knows no name and lists the names it
// was asked for. Its calls come from pool workers.
class NoNameSystemResolver {
 public:
  static HostResolverSystemTask::ResolverProc Proc(
      std::shared_ptr<NoNameSystemResolver> self) {
    return base::BindReusable(
        [](std::shared_ptr<NoNameSystemResolver> self, const std::string& host,
           AddressFamily, SystemResolveFlags, EndpointList*, int* os_error,
           NetworkHandle) -> int {
          base::AutoLock hold(self->lock_);
          self->hosts_.push_back(host);
          *os_error = 0;
          return ERR_NAME_NOT_RESOLVED;
        },
        std::move(self));
  }

  std::vector<std::string> hosts() const {
    base::AutoLock hold(lock_);
    return hosts_;
  }

 private:
  mutable base::Lock lock_;
  std::vector<std::string> hosts_;
};

// Overrides that replace every field: the client's only configuration.
DnsConfigOverrides LoopbackOverrides(uint16_t port) {
  DnsConfigOverrides overrides;
  overrides.nameservers =
      std::vector<IPEndPoint>{IPEndPoint(IPAddress::IPv4Localhost(), port)};
  overrides.dns_over_tls_active = false;
  overrides.dns_over_tls_hostname = "";
  overrides.search = std::vector<std::string>();
  overrides.append_to_multi_label_name = true;
  overrides.ndots = 1;
  overrides.timeout = base::TimeDelta::FromSeconds(1);
  overrides.attempts = 1;
  overrides.doh_attempts = 1;
  overrides.rotate = false;
  overrides.use_local_ipv6 = false;
  overrides.doh_config = DohConfig();
  overrides.secure_dns_mode = SecureDnsMode::kOff;
  overrides.allow_dns_over_https_upgrade = false;
  overrides.fallback_doh_nameservers = std::vector<IPEndPoint>();
  overrides.clear_hosts = true;
  return overrides;
}

class HostResolverManagerDnsTest : public testing::Test {
 protected:
  // Bounds a hung exchange; no test waits for it to pass.
  static constexpr base::TimeDelta kLimit = base::TimeDelta::FromSeconds(20);

  HostResolverManagerDnsTest() {
    base::ThreadPool::CreateAndStartInstance("DnsJobTest");
  }
  ~HostResolverManagerDnsTest() override {
    resolver_.reset();
    base::ThreadPool::SetInstance(nullptr);
  }

  void SetUpResolver(uint16_t port, bool allow_fallback_to_system = true,
                     size_t max_concurrent_resolves = 0) {
    HostResolverManagerOptions options;
    options.max_concurrent_resolves = max_concurrent_resolves;
    options.insecure_dns_client_enabled = true;
    options.dns_config_overrides = LoopbackOverrides(port);
    options.allow_fallback_to_system = allow_fallback_to_system;
    auto manager = std::make_unique<ScriptedReachabilityManager>(
        options, nullptr, nullptr, DnsClient::CreateClient(nullptr));
    manager_ = manager.get();
    ASSERT_TRUE(manager_->dns_client()->CanUseInsecureDnsTransactions())
        << "the overrides did not reach the DNS client";
    system_ = std::make_shared<NoNameSystemResolver>();
    manager_->SetSystemTaskParamsForTesting(HostResolverSystemTask::Params(
        NoNameSystemResolver::Proc(system_), /*max_retry_attempts=*/0));
    auto context = std::make_unique<ResolveContext>(
        static_cast<URLRequestContext*>(nullptr), /*enable_caching=*/true);
    context_ = context.get();
    resolver_ = std::make_unique<ContextBoundHostResolver>(std::move(manager),
                                                           std::move(context));
  }

  struct Outcome {
    int rv = ERR_IO_PENDING;
    bool async = false;
    std::vector<IPEndPoint> endpoints;
    int raw_error = OK;
    std::optional<ResolutionDetails> details;
  };

  Outcome Resolve(const std::string& host, base::TimeDelta limit = kLimit) {
    std::unique_ptr<HostResolveRequest> request = resolver_->CreateRequest(
        HostAndPort(host, 80), NetworkAnonymizationKey(), SourcedNetLog(),
        std::nullopt);
    Outcome outcome;
    base::RunLoop loop;
    outcome.rv = request->Start(base::BindSingleUse(
        [&](int rv) {
          outcome.rv = rv;
          loop.Quit();
        }));
    if (outcome.rv == ERR_IO_PENDING) {
      outcome.async = true;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), limit);
      loop.Run();
      EXPECT_NE(outcome.rv, ERR_IO_PENDING) << host << ": no answer in time";
    }
    outcome.endpoints = request->GetAddressResults().endpoints();
    outcome.raw_error = request->GetResolveErrorInfo().error;
    outcome.details = request->GetResolutionDetails();
    return outcome;
  }

  std::vector<IPEndPoint> Endpoints(std::vector<std::string> addresses) {
    std::vector<IPEndPoint> endpoints;
    for (const std::string& text : addresses) {
      IPAddress address;
      EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
      endpoints.emplace_back(address, 80);
    }
    return endpoints;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  ScriptedReachabilityManager* manager_ = nullptr;
  std::shared_ptr<NoNameSystemResolver> system_;
  ResolveContext* context_ = nullptr;
  std::unique_ptr<ContextBoundHostResolver> resolver_;
};

TEST_F(HostResolverManagerDnsTest, AnswersComeFromTheDnsTaskAndAreCached) {
  test::DnsmasqPeer dnsmasq({"--local=/test/", "--local-ttl=30",
                             "--host-record=host.test,192.0.2.7",
                             "--host-record=collision.test,127.0.53.53"});
  ASSERT_TRUE(dnsmasq.started());
  SetUpResolver(dnsmasq.port());

  Outcome first = Resolve("host.test");
  EXPECT_TRUE(first.async);
  EXPECT_EQ(first.rv, OK);
  EXPECT_EQ(first.endpoints, Endpoints({"192.0.2.7"}));
  ASSERT_TRUE(first.details);
  EXPECT_EQ(first.details->source, ResolutionDetails::kInsecureDns);

  // Cached: answered inside Start.
  Outcome again = Resolve("host.test");
  EXPECT_FALSE(again.async);
  EXPECT_EQ(again.rv, OK);
  EXPECT_EQ(again.endpoints, Endpoints({"192.0.2.7"}));

  // The warning address is an error, and not one that is kept.
  for (int round = 0; round < 2; ++round) {
    Outcome collision = Resolve("collision.test");
    EXPECT_TRUE(collision.async) << "round " << round;
    EXPECT_EQ(collision.raw_error, ERR_ICANN_NAME_COLLISION);
    EXPECT_TRUE(collision.endpoints.empty());
  }

  Outcome missing = Resolve("missing.test");
  EXPECT_EQ(missing.rv, ERR_NAME_NOT_RESOLVED);
}

// Names differ from the records only in letter case: the built-in client
// answers them itself, never handing them to the system resolver.
TEST_F(HostResolverManagerDnsTest, UpperCaseNamesResolveOverDns) {
  test::DnsmasqPeer dnsmasq(
      {"--local=/test/", "--host-record=host.test,192.0.2.7"});
  ASSERT_TRUE(dnsmasq.started());
  SetUpResolver(dnsmasq.port(), /*allow_fallback_to_system=*/false);
  for (const char* host : {"Host.Test", "HOST.TEST."}) {
    SCOPED_TRACE(host);
    Outcome outcome = Resolve(host);
    EXPECT_EQ(outcome.rv, OK);
    EXPECT_EQ(outcome.endpoints, Endpoints({"192.0.2.7"}));
    ASSERT_TRUE(outcome.details);
    EXPECT_EQ(outcome.details->source, ResolutionDetails::kInsecureDns);
  }
  EXPECT_TRUE(system_->hosts().empty());
}

// With one dispatcher slot the second address query cannot get a slot of
// its own: it runs on the slot the first one gave up when it finished.
TEST_F(HostResolverManagerDnsTest, OneSlotRunsBothAddressQueriesInTurn) {
  test::DnsmasqPeer dnsmasq(
      {"--local=/test/", "--host-record=host.test,192.0.2.7,2001:db8::7"});
  ASSERT_TRUE(dnsmasq.started());
  SetUpResolver(dnsmasq.port(), /*allow_fallback_to_system=*/false,
                /*max_concurrent_resolves=*/1);
  // A hang shows as no answer; a working exchange takes milliseconds.
  Outcome outcome = Resolve("host.test", base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(outcome.rv, OK);
  std::vector<IPEndPoint> expected = Endpoints({"192.0.2.7", "2001:db8::7"});
  std::sort(outcome.endpoints.begin(), outcome.endpoints.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(outcome.endpoints, expected);
  EXPECT_EQ(manager_->dispatcher()->num_running_jobs(), 0u);
  EXPECT_EQ(manager_->dispatcher()->num_queued_jobs(), 0u);
}

// A name the DNS task could not resolve goes on to the system resolver,
// unless the manager was made without that fallback; a name it resolved
// never does.
TEST_F(HostResolverManagerDnsTest, SystemFallbackFollowsTheManagerOption) {
  test::DnsmasqPeer dnsmasq(
      {"--local=/test/", "--host-record=host.test,192.0.2.7"});
  ASSERT_TRUE(dnsmasq.started());
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "fallback allowed" : "no fallback");
    SetUpResolver(dnsmasq.port(), allowed);
    EXPECT_EQ(Resolve("host.test").rv, OK);
    Outcome missing = Resolve("missing.test");
    EXPECT_EQ(missing.rv, ERR_NAME_NOT_RESOLVED);
    EXPECT_EQ(system_->hosts(),
              allowed ? std::vector<std::string>{"missing.test"}
                      : std::vector<std::string>());
    resolver_.reset();
  }
}

// An IPv4 literal on a network where only IPv6 reaches out: the prefix
// learnt from "ipv4only.arpa" carries the literal.
TEST_F(HostResolverManagerDnsTest, Nat64SynthesizesFromTheDiscoveredPrefix) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::vector<std::string> expected;
  } const kCases[] = {
      {"well-known /96 prefix",
       {"--host-record=ipv4only.arpa,64:ff9b::c000:aa"},
       {"64:ff9b::c000:201"}},
      {"both well-known addresses give one answer",
       {"--host-record=ipv4only.arpa,64:ff9b::c000:aa",
        "--host-record=ipv4only.arpa,64:ff9b::c000:ab"},
       {"64:ff9b::c000:201"}},
      {"no NAT64 on the network", {}, {"192.0.2.1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--local=/arpa/"};
    args.insert(args.end(), c.records.begin(), c.records.end());
    test::DnsmasqPeer dnsmasq(args);
    ASSERT_TRUE(dnsmasq.started());
    SetUpResolver(dnsmasq.port());
    manager_->unreachable["192.0.2.1"] = true;
    Outcome outcome = Resolve("192.0.2.1");
    EXPECT_EQ(outcome.rv, OK);
    EXPECT_EQ(outcome.endpoints, Endpoints(c.expected));
    resolver_.reset();
  }
}

}  // namespace
}  // namespace net
