/*
 * Tests the resolver in two settings: with direct calls over a stack that only records keys, and
 * through message pipes over a stack whose single name server is on loopback, either dnsmasq or a
 * socket that stays mute. ClientEnd and ControlEnd hold the client's side of the pipes and write
 * down what arrives there. Piped results show up only while tasks are pumped, so those tests pump
 * with RunUntil until a recorded state appears, and then with Settle where they must show that
 * nothing more follows. A separate table checks how cache settings are converted.
 */
#include "services/network/host_resolver/host_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/schemeful_site.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/dns_transaction_test_util.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "services/network/host_resolver/resolver_records.h"
#include "url/security_origin.h"

namespace network {
namespace {

using net::test::RunFor;

// Pumps tasks in slices of 5 ms until `done` holds or 20 seconds have passed. Running out of time
// is not reported as a failure, so callers assert the awaited state themselves afterwards.
template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

// Lets posted tasks run without waiting for anything.
void Settle() {
  // Ten slices of 2 ms, about 20 ms in all. It has no condition to wait for, which suits checks
  // that something did not happen, such as a second completion.
  for (int i = 0; i < 10; ++i) RunFor(base::TimeDelta::FromMilliseconds(2));
}

// The stack's configuration reduced to one name server on 127.0.0.1.
net::DnsConfigOverrides LoopbackOverrides(uint16_t port) {
  // These values stand in for the machine's own DNS settings, so that results do not depend on
  // where the tests run.
  net::DnsConfigOverrides overrides;
  overrides.nameservers = std::vector<net::IPEndPoint>{
      net::IPEndPoint(net::IPAddress::IPv4Localhost(), port)};
  overrides.dns_over_tls_active = false;
  overrides.dns_over_tls_hostname = "";
  overrides.search = std::vector<std::string>();
  overrides.append_to_multi_label_name = true;
  overrides.ndots = 1;
  // Five seconds is long against the 5 ms polling of RunUntil, so a query to a silent server is
  // still pending when a test counts it, cancels it or drops its client.
  overrides.timeout = base::TimeDelta::FromSeconds(5);
  overrides.attempts = 1;
  overrides.doh_attempts = 1;
  overrides.rotate = false;
  overrides.use_local_ipv6 = false;
  overrides.doh_config = net::DohConfig();
  // With secure DNS off and no upgrade, queries go in plain form to the loopback port, the only
  // place where the test servers listen.
  overrides.secure_dns_mode = net::SecureDnsMode::kOff;
  overrides.allow_dns_over_https_upgrade = false;
  overrides.fallback_doh_nameservers = std::vector<net::IPEndPoint>();
  overrides.clear_hosts = true;
  return overrides;
}

// A bound UDP socket on 127.0.0.1 that reads nothing: a name server that
// never answers.
class SilentUdpPeer {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back. Being
  // bound matters: datagrams are queued and ignored, whereas a closed port could be reported back
  // as unreachable and end the query early.
  SilentUdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentUdpPeer() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

struct Completion {
  // Net results are zero or negative, so the initial 1 cannot be mistaken for a result that a
  // client was sent.
  int32_t result = 1;
  lumom::ResolutionErrorInfoRecord error_info;
  lumom::AddressListRecord addresses;
  std::vector<lumom::EndpointResultRecord> groups;
};

// Everything one resolution told its client, in order of kind.
class RecordingClient : public lumom::ResolveHostClient {
 public:
  void OnResolveComplete(
      int32_t result, const lumom::ResolutionErrorInfoRecord& error_info,
      const lumom::AddressListRecord& addresses,
      const std::vector<lumom::EndpointResultRecord>& groups) override {
    // The arguments are references that need not outlive the call, so they are copied. Completions
    // are appended rather than overwritten, which lets the tests check that exactly one came.
    completions.push_back({result, error_info, addresses, groups});
    calls.push_back("complete");
  }
  void OnTextRecordResults(const std::vector<std::string>& records) override {
    // A later call would replace the text, and it is `calls` that would reveal the repetition.
    text = records;
    calls.push_back("text");
  }
  void OnHostPortResults(
      const std::vector<lumom::HostPortRecord>& records) override {
    hosts = records;
    calls.push_back("hosts");
  }

  std::vector<Completion> completions;
  std::vector<std::string> text;
  std::vector<lumom::HostPortRecord> hosts;
  // One entry for each message of whatever kind, in order of arrival. This is how the tests see
  // that extra results precede the completion.
  std::vector<std::string> calls;
};

// A client on a pipe whose far end goes into a ResolveHost call.
struct ClientEnd {
  // The receiver holds the address of `client`, so a ClientEnd must stay where it was made.
  // Destroying it closes the pipe, which the service sees as the client leaving.
  ClientEnd() {
    lumo::ScopedHandle service_end, client_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    pending = lumo::PendingRemoteHandle(std::move(service_end), 0);
    receiver = std::make_unique<lumom::ResolveHostClientReceiver>(
        &client, std::move(client_end), base::GetCurrentSequencedTaskRunner());
  }
  RecordingClient client;
  lumo::PendingRemoteHandle pending;
  // Declared after `client` so that it is destroyed first and cannot deliver a message to a client
  // that is already gone.
  std::unique_ptr<lumom::ResolveHostClientReceiver> receiver;
};

// The client's end of a control handle, which notes when the service
// closes it.
struct ControlEnd {
  ControlEnd() {
    lumo::ScopedHandle service_end, client_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    pending = lumo::PendingReceiverHandle(std::move(service_end));
    remote = std::make_unique<lumom::ResolveHostHandleRemote>(
        std::move(client_end), base::GetCurrentSequencedTaskRunner());
    // The handler holds the address of `closed`, so this object must not move either. The flag
    // turns true once the service has dropped its end, whether or not it ever bound it.
    remote->client()->set_connection_error_handler(
        base::BindSingleUse([](bool* closed) { *closed = true; }, &closed));
  }
  lumo::PendingReceiverHandle pending;
  std::unique_ptr<lumom::ResolveHostHandleRemote> remote;
  bool closed = false;
};

// Builds the form of host that has no scheme, so tests using this helper take the HostPortRecord
// branch of the conversion in HostResolver.
lumom::HostResolverHost HostPort(const std::string& host, uint16_t port) {
  lumom::HostPortRecord record;
  record.host = host;
  record.port = port;
  return record;
}

std::vector<std::vector<uint8_t>> Addresses(const lumom::AddressListRecord& list) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& endpoint : list.endpoints)
    out.push_back(endpoint.address.address_bytes);
  return out;
}

// A stack resolver that notes the key of every request and answers each
// at once with ERR_NAME_NOT_RESOLVED.
class KeyRecordingResolver : public net::HostResolver {
 public:
  class Request : public net::HostResolveRequest {
   public:
    // The error is returned directly and the callback is dropped unused, so HostResolver sees a
    // finished request and does not keep it.
    int Start(net::NetCompletionCallback) override {
      return net::ERR_NAME_NOT_RESOLVED;
    }
    const net::EndpointList& GetAddressResults() const override {
      return addresses_;
    }
    const std::vector<net::ResolvedEndpointGroup>& GetEndpointResults()
        const override {
      return groups_;
    }
    const std::vector<std::string>& GetTextResults() const override {
      return text_;
    }
    const std::vector<net::HostAndPort>& GetHostnameResults() const override {
      return hosts_;
    }
    const std::set<std::string>& GetDnsAliasResults() const override {
      return aliases_;
    }
    net::ResolutionErrorInfo GetResolveErrorInfo() const override {
      return net::ResolutionErrorInfo(net::ERR_NAME_NOT_RESOLVED, false);
    }
    const std::optional<net::CacheStaleness>& GetStaleInfo() const override {
      return staleness_;
    }
    std::optional<net::ResolutionDetails> GetResolutionDetails()
        const override {
      return std::nullopt;
    }

   private:
    // Always empty. They exist because the getters return references, which need an object to
    // refer to.
    net::EndpointList addresses_;
    std::vector<net::ResolvedEndpointGroup> groups_;
    std::vector<std::string> text_;
    std::vector<net::HostAndPort> hosts_;
    std::set<std::string> aliases_;
    std::optional<net::CacheStaleness> staleness_;
  };

  void OnShutdown() override {}
  std::unique_ptr<net::HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple, net::NetworkAnonymizationKey key,
      net::SourcedNetLog, std::optional<net::ResolveOptions>) override {
    // Both overloads note the key, so the test does not depend on which form of host reaches the
    // stack.
    keys.push_back(std::move(key));
    return std::make_unique<Request>();
  }
  std::unique_ptr<net::HostResolveRequest> CreateRequest(
      const net::HostAndPort&, const net::NetworkAnonymizationKey& key,
      const net::SourcedNetLog&,
      const std::optional<net::ResolveOptions>&) override {
    keys.push_back(key);
    return std::make_unique<Request>();
  }
  std::unique_ptr<net::ServiceEndpointRequest> CreateServiceEndpointRequest(
      net::ResolveTarget, net::NetworkAnonymizationKey, net::SourcedNetLog,
      net::ResolveOptions) override {
    return nullptr;
  }
  bool IsHappyEyeballsV3Enabled() const override { return false; }

  std::vector<net::NetworkAnonymizationKey> keys;
};

// A nonce makes the record stand for an opaque origin, and its absence for a tuple origin. The
// scheme is https in both.
lumom::OriginRecord Origin(const std::string& host, uint16_t port,
                           std::optional<lumom::TokenRecord> nonce) {
  lumom::OriginRecord origin;
  origin.scheme = "https";
  origin.host = host;
  origin.port = port;
  origin.nonce = nonce;
  return origin;
}

// The resolver partitions by the key the message carries, whole: an opaque
// top-frame site keeps its nonce, and the key its flag, nonce and
// partition, so two resolutions under one key share the stack's key.
TEST(HostResolverKeyTest, ResolutionsGetTheKeyTheMessageCarries) {
  lumo::test::UseCoreThunks();
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO};
  net::NetLog net_log;
  KeyRecordingResolver stack;
  // Built without a pipe, so ResolveHost is an ordinary call and the stack has its key by the time
  // the call returns. No tasks need to be pumped before the keys are checked.
  HostResolver resolver(&stack, &net_log);
  // The site and the key carry different nonces, so a conversion that mixed them up would fail.
  // The pair {3, 4} must come out as RandomToken(3, 4), and {7, 9} as the nonce of the opaque
  // origin.
  const lumom::TokenRecord site_nonce{7, 9};
  const lumom::TokenRecord key_nonce{3, 4};
  const base::RandomToken key_token(3, 4);
  const url::SecurityOrigin opaque =
      url::SecurityOrigin::OpaqueOriginFromParts(
          "https", "a.test", 443,
          url::OpaqueNonce(base::RandomToken(7, 9)))
          .value();
  const url::SecurityOrigin tuple =
      url::SecurityOrigin::TupleOriginFromParts("https", "b.test", 8443)
          .value();
  // Each row pairs the origin put into the message with the stack key expected from it. The rows
  // differ in the site alone; flag, nonce and partition are the same.
  const struct {
    const char* name;
    lumom::OriginRecord site;
    net::NetworkAnonymizationKey want;
  } cases[] = {
      {"opaque top-frame site", Origin("a.test", 443, site_nonce),
       net::NetworkAnonymizationKey(
           net::SchemefulSite(opaque), true, key_token,
           net::IsolationPartition::kFedCmUncredentialedRequests)},
      {"tuple top-frame site", Origin("b.test", 8443, std::nullopt),
       net::NetworkAnonymizationKey(
           net::SchemefulSite(tuple), true, key_token,
           net::IsolationPartition::kFedCmUncredentialedRequests)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stack.keys.clear();
    lumom::AnonymizationKeyData data;
    data.top_frame_site.site = c.site;
    data.is_cross_site = true;
    data.nonce = key_nonce;
    // The integer 2 in the message must arrive as kFedCmUncredentialedRequests, the partition in
    // both expected keys.
    data.partition = 2;
    // Resolving twice shows that the conversion is stable. If an opaque site were given a fresh
    // nonce each time, the two keys would match neither each other nor the expected one.
    for (int i = 0; i < 2; ++i) {
      ClientEnd client;
      resolver.ResolveHost(HostPort("name.test", 80), data, std::nullopt,
                           std::move(client.pending));
    }
    ASSERT_EQ(stack.keys.size(), 2u);
    for (const net::NetworkAnonymizationKey& key : stack.keys)
      EXPECT_EQ(key, c.want) << key.ToDebugString();
  }
}

class HostResolverTest : public testing::Test {
 protected:
  HostResolverTest() {
    lumo::test::UseCoreThunks();
    base::ThreadPool::CreateAndStartInstance("HostResolverTest");
  }
  // The order follows who uses whom. The remote closes its pipe first, the resolver goes before
  // the stack because it holds a plain pointer to it, and the thread pool goes last. A resolver
  // already destroyed by the shutdown callback makes its reset do nothing.
  ~HostResolverTest() override {
    remote_.reset();
    resolver_.reset();
    stack_.reset();
    base::ThreadPool::SetInstance(nullptr);
  }

  // A stack resolver whose only name server is 127.0.0.1:`port`, and a
  // network::HostResolver over it served through a pipe.
  void SetUpResolver(uint16_t port) {
    // A failed ASSERT in here returns from this helper only, and the calling test goes on with
    // whatever has been set up so far.
    net::HostResolverManagerOptions options;
    options.insecure_dns_client_enabled = true;
    options.dns_config_overrides = LoopbackOverrides(port);
    // A name the loopback server lacks must not go on to the machine's.
    options.allow_fallback_to_system = false;
    auto manager = std::make_unique<net::HostResolverManager>(
        options, nullptr, nullptr, net::DnsClient::CreateClient(nullptr));
    // Caching is off, so an answer from an earlier lookup cannot stand in for a query to the name
    // server.
    auto context = std::make_unique<net::ResolveContext>(
        static_cast<net::URLRequestContext*>(nullptr), /*enable_caching=*/false);
    stack_ = std::make_unique<net::ContextBoundHostResolver>(std::move(manager),
                                                             std::move(context));
    lumo::ScopedHandle service_end, client_end;
    ASSERT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    // The fixture plays the owner's part: it keeps the resolver in resolver_ and destroys it from
    // the shutdown callback. Passing null for the owned resolver leaves the stack in the fixture's
    // hands.
    resolver_ = std::make_unique<HostResolver>(
        lumo::PendingReceiverHandle(std::move(service_end)),
        base::BindSingleUse(
            [](HostResolverTest* test, HostResolver* resolver) {
              EXPECT_EQ(resolver, test->resolver_.get());
              test->shutdown_ran_ = true;
              test->resolver_.reset();
            },
            this),
        stack_.get(), nullptr, &net_log_);
    // The resolver binds its end from a posted task, so calls made before that wait in the pipe
    // and are delivered once tasks run.
    remote_ = std::make_unique<lumom::HostResolverRemote>(
        std::move(client_end), base::GetCurrentSequencedTaskRunner());
  }

  // Moves the pipe end out of `client`, so each ClientEnd serves one resolution and a new one is
  // needed for the next.
  void Resolve(ClientEnd& client, const lumom::HostResolverHost& host,
               std::optional<lumom::ResolveHostParameters> params =
                   std::nullopt) {
    (*remote_)->ResolveHost(host, lumom::EmptyKeyMarker(), std::move(params),
                            std::move(client.pending));
  }

  // Declared first so that it is destroyed last, since the members below depend on its task
  // runner.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  std::unique_ptr<net::ContextBoundHostResolver> stack_;
  std::unique_ptr<HostResolver> resolver_;
  std::unique_ptr<lumom::HostResolverRemote> remote_;
  bool shutdown_ran_ = false;
};

// Names that dnsmasq serves arrive with their addresses, TXT strings and
// SRV targets; the extra results come before the completion.
TEST(ResolveOptionsTest, CacheUsesMapAndUnknownOnesKeepTheDefault) {
  // The values 0, 1 and 2 each have a meaning. The rest probe the range outside them, just above,
  // below zero and at the largest int32_t, and must all fall back to kAllowed.
  const struct {
    int32_t wire;
    net::CacheUsage expected;
  } kCases[] = {
      {0, net::CacheUsage::kAllowed},
      {1, net::CacheUsage::kStaleAllowed},
      {2, net::CacheUsage::kDisallowed},
      {3, net::CacheUsage::kAllowed},
      {-1, net::CacheUsage::kAllowed},
      {2147483647, net::CacheUsage::kAllowed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.wire);
    lumom::ResolveHostParameters params;
    params.cache_usage = c.wire;
    EXPECT_EQ(ToResolveOptions(params).cache_usage, c.expected);
  }
}

TEST_F(HostResolverTest, ResolvesNamesThatDnsmasqServes) {
  // The --local option makes dnsmasq answer for everything under .test by itself. A name it was
  // not given, such as missing.test, is therefore reported as absent and not forwarded.
  net::test::DnsmasqPeer dnsmasq(
      {"--local=/test/", "--host-record=host.test,192.0.2.7",
       "--txt-record=text.test,first,second",
       "--srv-host=_x._tcp.srv.test,target.test,8080"});
  ASSERT_TRUE(dnsmasq.started());
  SetUpResolver(dnsmasq.port());

  ClientEnd address;
  Resolve(address, HostPort("host.test", 80));
  RunUntil([&] { return !address.client.completions.empty(); });
  // This has to be an ASSERT, since the next line indexes the vector and must not run if the wait
  // timed out.
  ASSERT_EQ(address.client.completions.size(), 1u);
  const Completion& done = address.client.completions[0];
  EXPECT_EQ(done.result, net::OK);
  EXPECT_EQ(done.error_info.error, net::OK);
  EXPECT_EQ(Addresses(done.addresses),
            (std::vector<std::vector<uint8_t>>{{192, 0, 2, 7}}));
  ASSERT_EQ(done.addresses.endpoints.size(), 1u);
  // An address record holds no port; the 80 is the one given in the request.
  EXPECT_EQ(done.addresses.endpoints[0].port, 80);
  EXPECT_EQ(address.client.calls, std::vector<std::string>{"complete"});

  ClientEnd text;
  lumom::ResolveHostParameters txt;
  txt.dns_query_type = static_cast<int32_t>(net::DnsQueryType::TXT);
  Resolve(text, HostPort("text.test", 80), std::move(txt));
  RunUntil([&] { return !text.client.completions.empty(); });
  ASSERT_EQ(text.client.completions.size(), 1u);
  EXPECT_EQ(text.client.completions[0].result, net::OK);
  // The two strings of a single TXT record arrive as two entries, in the record's order.
  EXPECT_EQ(text.client.text, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(text.client.calls, (std::vector<std::string>{"text", "complete"}));

  ClientEnd srv;
  lumom::ResolveHostParameters srv_params;
  srv_params.dns_query_type = static_cast<int32_t>(net::DnsQueryType::SRV);
  Resolve(srv, HostPort("_x._tcp.srv.test", 80), std::move(srv_params));
  RunUntil([&] { return !srv.client.completions.empty(); });
  ASSERT_EQ(srv.client.completions.size(), 1u);
  EXPECT_EQ(srv.client.completions[0].result, net::OK);
  ASSERT_EQ(srv.client.hosts.size(), 1u);
  EXPECT_EQ(srv.client.hosts[0].host, "target.test");
  // Unlike the address case, this port comes from the SRV record: 8080, although the request named
  // 80.
  EXPECT_EQ(srv.client.hosts[0].port, 8080);
  EXPECT_EQ(srv.client.calls, (std::vector<std::string>{"hosts", "complete"}));

  ClientEnd missing;
  Resolve(missing, HostPort("missing.test", 80));
  RunUntil([&] { return !missing.client.completions.empty(); });
  ASSERT_EQ(missing.client.completions.size(), 1u);
  // A failed lookup still produces one completion, carrying the error and no addresses.
  EXPECT_EQ(missing.client.completions[0].result, net::ERR_NAME_NOT_RESOLVED);
  EXPECT_TRUE(missing.client.completions[0].addresses.endpoints.empty());
  Settle();
  EXPECT_EQ(resolver_->GetNumOutstandingRequestsForTesting(), 0u);
}

// An IP literal and "localhost" are answered inside Start: one completion,
// nothing else, and the control handle closes at once unbound.
TEST_F(HostResolverTest, LiteralsAndLocalhostAnswerAtOnceAndCloseTheHandle) {
  // Nothing listens on this port, so a correct answer can only have been found without the name
  // server.
  SetUpResolver(net::test::UnusedLoopbackPort());
  struct Case {
    std::string host;
    std::vector<uint8_t> address;
  } cases[] = {{"192.0.2.9", {192, 0, 2, 9}}, {"localhost", {127, 0, 0, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ClientEnd client;
    ControlEnd control;
    lumom::ResolveHostParameters params;
    params.dns_query_type = static_cast<int32_t>(net::DnsQueryType::A);
    params.control_handle = std::move(control.pending);
    Resolve(client, HostPort(c.host, 443), std::move(params));
    // The completion and the closing of the handle travel on different pipes, so neither implies
    // that the other has arrived.
    RunUntil([&] { return !client.client.completions.empty() && control.closed; });
    ASSERT_EQ(client.client.completions.size(), 1u);
    EXPECT_EQ(client.client.completions[0].result, net::OK);
    EXPECT_EQ(Addresses(client.client.completions[0].addresses),
              std::vector<std::vector<uint8_t>>{c.address});
    EXPECT_TRUE(control.closed);
    // Leaves time for a stray second message before the list of calls is compared.
    Settle();
    EXPECT_EQ(client.client.calls, std::vector<std::string>{"complete"});
    EXPECT_EQ(resolver_->GetNumOutstandingRequestsForTesting(), 0u);
  }
}

// A name server that never answers keeps the resolution pending; Cancel
// through the handle ends it with the given error and nothing resolved.
TEST_F(HostResolverTest, CancelEndsAPendingResolutionWithItsError) {
  SilentUdpPeer silent;
  SetUpResolver(silent.port());
  ClientEnd client;
  ControlEnd control;
  lumom::ResolveHostParameters params;
  params.control_handle = std::move(control.pending);
  Resolve(client, HostPort("slow.test", 80), std::move(params));
  // The call has to cross the pipe before the request exists. Waiting for the count of 1 ensures
  // that Cancel meets a resolution already under way.
  RunUntil([&] { return resolver_->GetNumOutstandingRequestsForTesting() == 1; });
  ASSERT_EQ(resolver_->GetNumOutstandingRequestsForTesting(), 1u);

  (*control.remote)->Cancel(net::ERR_ABORTED);
  RunUntil([&] { return !client.client.completions.empty() && control.closed; });
  ASSERT_EQ(client.client.completions.size(), 1u);
  const Completion& done = client.client.completions[0];
  // The error handed to Cancel comes back twice, as the result and inside the error info.
  EXPECT_EQ(done.result, net::ERR_ABORTED);
  EXPECT_EQ(done.error_info.error, net::ERR_ABORTED);
  EXPECT_FALSE(done.error_info.secure_network_error);
  EXPECT_TRUE(done.addresses.endpoints.empty());
  EXPECT_TRUE(done.groups.empty());
  EXPECT_TRUE(control.closed);
  Settle();
  EXPECT_EQ(resolver_->GetNumOutstandingRequestsForTesting(), 0u);
}

// The result client leaving cancels its resolution; the resolver's own
// client leaving tells every waiting result client ERR_NAME_NOT_RESOLVED
// and hands the resolver to its owner.
TEST_F(HostResolverTest, ClientsLeavingEndTheirResolutions) {
  SilentUdpPeer silent;
  SetUpResolver(silent.port());
  {
    // Leaving this scope destroys the ClientEnd and closes its pipe. No control handle was passed,
    // so that disconnection alone must bring the count from 1 back to 0.
    ClientEnd leaving;
    Resolve(leaving, HostPort("slow.test", 80));
    RunUntil([&] { return resolver_->GetNumOutstandingRequestsForTesting() == 1; });
    ASSERT_EQ(resolver_->GetNumOutstandingRequestsForTesting(), 1u);
  }
  RunUntil([&] { return resolver_->GetNumOutstandingRequestsForTesting() == 0; });
  EXPECT_EQ(resolver_->GetNumOutstandingRequestsForTesting(), 0u);

  ClientEnd first, second;
  Resolve(first, HostPort("one.test", 80));
  Resolve(second, HostPort("two.test", 80));
  RunUntil([&] { return resolver_->GetNumOutstandingRequestsForTesting() == 2; });
  ASSERT_EQ(resolver_->GetNumOutstandingRequestsForTesting(), 2u);
  // Breaks the resolver's own pipe while both requests are pending, which runs OnConnectionError
  // in the resolver.
  remote_.reset();
  // The shutdown callback and the two completions arrive by separate routes, so all three are
  // awaited.
  RunUntil([&] {
    return shutdown_ran_ && !first.client.completions.empty() &&
           !second.client.completions.empty();
  });
  EXPECT_TRUE(shutdown_ran_);
  // The callback has reset resolver_, so from here on the outstanding count can no longer be asked
  // for.
  EXPECT_FALSE(resolver_);
  for (ClientEnd* end : {&first, &second}) {
    ASSERT_EQ(end->client.completions.size(), 1u);
    // Here the two fields differ: the result says the name was not resolved, while the error info
    // holds ERR_FAILED. After Cancel they are equal.
    EXPECT_EQ(end->client.completions[0].result, net::ERR_NAME_NOT_RESOLVED);
    EXPECT_EQ(end->client.completions[0].error_info.error, net::ERR_FAILED);
  }
}

}  // namespace
}  // namespace network
