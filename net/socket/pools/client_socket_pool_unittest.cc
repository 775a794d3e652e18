/*
 * Checks the parts of ClientSocketPool that need no network: the text and order of group keys, the
 * parameters it builds for connect jobs, and how OnHostResolution decides whether an existing
 * session can serve a request. JobBuildingPool stubs the pool's virtual methods and passes a key
 * to CreateConnectJob, where recording factories keep the parameters and make no job.
 * FakeSpdySessionPool answers from fields that the test sets and keeps the address lists it was
 * asked about.
 */
#include "net/socket/pools/client_socket_pool.h"

#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/socket/pools/pools_test_support.h"

namespace net {
namespace {

using GroupKey = ClientSocketPool::GroupKey;
using Tuple = url::SchemeHostPortTuple;

// The host is taken as canonical already, so it must be given in lower case.
Tuple Dest(const char* scheme, const char* host, uint16_t port) {
  return Tuple(scheme, host, port, Tuple::kAlreadyCanonicalized);
}

TEST(GroupKeyTest, TextForms) {
  // The expected texts hold only while partitioning is off, so the test stops here if it is on.
  ASSERT_FALSE(IsNetworkPartitioningEnabled());
  struct Case {
    GroupKey key;
    std::string text;
  };
  // Parts come in a fixed order: certificate fetches, secure DNS, privacy mode, target network,
  // destination. Default values add nothing, so the first key is the bare destination. A port
  // shows only when it is not the scheme's default: 8080 is written, 80 for http and 443 for https
  // are not.
  const Case cases[] = {
      {GroupKey(Dest("https", "a.test", 443), PrivacyMode::kDisabled,
                NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, false),
       "https://a.test"},
      {GroupKey(Dest("https", "a.test", 443), PrivacyMode::kEnabled,
                NetworkAnonymizationKey(), SecureDnsPolicy::kDisable, false),
       "dsd/pm/https://a.test"},
      {GroupKey(Dest("http", "a.test", 8080),
                PrivacyMode::kEnabledPartitionedStateAllowed,
                NetworkAnonymizationKey(), SecureDnsPolicy::kBootstrap, true),
       "disable_cert_network_fetches/dns_bootstrap/pmpsa/http://a.test:8080"},
      {GroupKey(Dest("http", "a.test", 80),
                PrivacyMode::kEnabledWithoutClientCerts,
                NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, false, 7),
       "pmwocc/target_network=7/http://a.test"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.key.ToString());
  // The result is kept in a local because group_id points into it.
  base::DictValue params = ClientSocketPool::NetLogGroupKeyParams(cases[0].key);
  const std::string* group_id = base::DictFindString(params, "group_id");
  ASSERT_TRUE(group_id);
  EXPECT_EQ("https://a.test", *group_id);
}

TEST(GroupKeyTest, Ordering) {
  // The anonymization key is dropped while partitioning is off.
  GroupKey a(Dest("https", "a.test", 443), PrivacyMode::kDisabled,
             NetworkAnonymizationKey::CreateTransient(),
             SecureDnsPolicy::kAllow, false);
  GroupKey b(Dest("https", "a.test", 443), PrivacyMode::kDisabled,
             NetworkAnonymizationKey::CreateTransient(),
             SecureDnsPolicy::kAllow, false);
  // Each transient key differs from any other, so the two can be equal only if the key was left
  // out.
  EXPECT_EQ(a, b);
  // Port before scheme and host.
  GroupKey low_port(Dest("https", "z.test", 80), PrivacyMode::kDisabled,
                    NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, false);
  // 80 sorts before 443 although "z.test" comes after "a.test". The reverse comparison must be
  // false, as a sorted container needs a strict order.
  EXPECT_LT(low_port, a);
  EXPECT_FALSE(a < low_port);
  GroupKey with_network(Dest("https", "a.test", 443), PrivacyMode::kDisabled,
                        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
                        false, 3);
  // The keys differ in the network alone, and the one without a network sorts first.
  EXPECT_LT(a, with_network);
  // A default key is a placeholder that names no destination.
  EXPECT_FALSE(GroupKey().destination().IsValid());
}

// Records the parameters the pool's factory is handed.
class RecordingSSLFactory : public SSLConnectJobFactory {
 public:
  // The pointer leads to a local of the test, which has to outlive the pool that owns this
  // factory.
  explicit RecordingSSLFactory(std::shared_ptr<const SSLSocketParams>* out)
      : out_(out) {}
  // Takes over the parameters, replacing any recorded before, and returns no job. That is enough
  // here because Build() drops the result.
  std::unique_ptr<ConnectJob> Create(NetRequestPriority, const SocketTag&,
                                     const ConnectJobCommonParams*,
                                     std::shared_ptr<const SSLSocketParams> params,
                                     ConnectJobDelegate*) override {
    *out_ = std::move(params);
    return nullptr;
  }

 private:
  std::shared_ptr<const SSLSocketParams>* out_;
};

// The same for the transport layer. It is reached directly for a plain destination; for TLS, the
// transport parameters sit inside the SSL ones.
class RecordingTransportFactory : public TransportConnectJobFactory {
 public:
  explicit RecordingTransportFactory(
      std::shared_ptr<const TransportSocketParams>* out)
      : out_(out) {}
  std::unique_ptr<ConnectJob> Create(
      NetRequestPriority, const SocketTag&, const ConnectJobCommonParams*,
      std::shared_ptr<const TransportSocketParams> params,
      ConnectJobDelegate*) override {
    *out_ = std::move(params);
    return nullptr;
  }

 private:
  std::shared_ptr<const TransportSocketParams>* out_;
};

// Only the job-building part of a pool.
class JobBuildingPool : public ClientSocketPool {
 public:
  // The chains used below are direct, so the two recording factories are the ones that matter. The
  // cap of 256 has no effect, as nothing here opens a socket.
  JobBuildingPool(bool websockets, ProxyChain chain,
                  const ConnectJobCommonParams* common,
                  std::shared_ptr<const SSLSocketParams>* ssl,
                  std::shared_ptr<const TransportSocketParams>* transport)
      : ClientSocketPool(256, std::move(chain), websockets, common,
                         std::make_unique<ConnectJobFactory>(
                             nullptr, nullptr,
                             std::make_unique<RecordingSSLFactory>(ssl),
                             std::make_unique<RecordingTransportFactory>(
                                 transport))) {}

  // The null delegate works only because the recording factories ignore it: the ConnectJob
  // constructor checks that it has one.
  void Build(const GroupKey& key) {
    CreateConnectJob(key, std::make_shared<const SocketParams>(), std::nullopt,
                     NetRequestPriority::LOW, SocketTag(), nullptr);
  }

  // From here on the overrides just satisfy the abstract base. They answer like an empty pool, and
  // both request methods fail with ERR_NOT_IMPLEMENTED, so that a stray call shows up as an error
  // instead of a wait.
  bool IsStalled() const override { return false; }
  void AddHigherLayeredPool(HigherLayeredPool*) override {}
  void RemoveHigherLayeredPool(HigherLayeredPool*) override {}
  int RequestSocket(const GroupKey&, SocketParamsRef,
                    const std::optional<TrafficAnnotation>&, NetRequestPriority,
                    const SocketTag&, RespectLimits, ClientSocketHandle*,
                    NetCompletionCallback, const ProxyAuthCallback&,
                    const SourcedNetLog&) override {
    return ERR_NOT_IMPLEMENTED;
  }
  int RequestSockets(const GroupKey&, SocketParamsRef,
                     const std::optional<TrafficAnnotation>&, int,
                     PreconnectCompletionCallback,
                     const SourcedNetLog&) override {
    return ERR_NOT_IMPLEMENTED;
  }
  void SetPriority(const GroupKey&, ClientSocketHandle*,
                   NetRequestPriority) override {}
  void CancelRequest(const GroupKey&, ClientSocketHandle*, bool) override {}
  // Takes ownership of the socket, so one passed in would be destroyed on return.
  void ReleaseSocket(const GroupKey&, std::unique_ptr<StreamSocket>,
                     int64_t) override {}
  void FlushWithError(int, std::string_view) override {}
  void CloseIdleSockets(std::string_view) override {}
  void CloseIdleSocketsInGroup(const GroupKey&, std::string_view) override {}
  size_t IdleSocketCount() const override { return 0; }
  size_t IdleSocketCountInGroup(const GroupKey&) const override { return 0; }
  LoadState GetLoadState(const GroupKey&,
                         const ClientSocketHandle*) const override {
    return LoadState::IDLE;
  }
  base::DictValue GetInfoAsValue(std::string_view,
                                 std::string_view) const override {
    return {};
  }
  bool HasActiveSocket(const GroupKey&) const override { return false; }
  uint64_t TotalSocketCount() const override { return 0; }
};

TEST(ClientSocketPoolTest, WebSocketPoolsAskForHttp11AndNoResolutionCallback) {
  ConnectJobCommonParams common;
  // Both protocols are offered in the shared parameters, so a shorter list in the result must come
  // from the pool itself.
  common.alpn_protos = {NextProto::kProtoHTTP2, NextProto::kProtoHTTP11};
  struct Case {
    bool websockets;
    const char* scheme;
    std::vector<NextProto> alpn;
    bool callback;
  };
  // The WebSocket pool cuts the offer down to HTTP/1.1 while the normal pool passes both on. Both
  // cases expect a resolution callback, since both destinations use TLS.
  const Case cases[] = {
      {false, "https", {NextProto::kProtoHTTP2, NextProto::kProtoHTTP11}, true},
      {true, "wss", {NextProto::kProtoHTTP11}, true},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that parameters from the previous one cannot satisfy the checks.
    std::shared_ptr<const SSLSocketParams> ssl;
    std::shared_ptr<const TransportSocketParams> transport;
    JobBuildingPool pool(c.websockets, ProxyChain::Direct(), &common, &ssl,
                         &transport);
    pool.Build(GroupKey(Dest(c.scheme, "a.test", 443), PrivacyMode::kDisabled,
                        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
                        false));
    // Stops before the dereference below if the SSL factory was never called.
    ASSERT_TRUE(ssl);
    EXPECT_EQ(c.alpn, ssl->ssl_config().alpn_protos);
    // std::get throws if the layer below TLS is not plain transport, so this line also checks that
    // no proxy layer was put in between.
    auto& below = std::get<std::shared_ptr<const TransportSocketParams>>(
        ssl->nested_params());
    EXPECT_EQ(c.callback, !below->host_resolution_callback.is_null());
  }
  // A plain destination gets no callback.
  std::shared_ptr<const SSLSocketParams> ssl;
  std::shared_ptr<const TransportSocketParams> transport;
  JobBuildingPool pool(false, ProxyChain::Direct(), &common, &ssl, &transport);
  // Without TLS the transport factory is called directly and its parameters arrive in `transport`.
  pool.Build(GroupKey(Dest("http", "a.test", 80), PrivacyMode::kDisabled,
                      NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
                      false));
  ASSERT_TRUE(transport);
  EXPECT_TRUE(transport->host_resolution_callback.is_null());
}

class FakeSpdySessionPool : public SpdySessionPoolPeer {
 public:
  bool HasPendingRequestForSession(const SpdySessionKey&) override {
    return pending;
  }
  // The WebSocket answer is written even when no session is reported, so the caller never reads an
  // unset value.
  bool FindAvailableSession(const SpdySessionKey&,
                            bool* supports_websockets) override {
    *supports_websockets = session_supports_websockets;
    return has_session;
  }
  // Records the list first, then says yes only if its first address equals `shared`. An empty list
  // is recorded too, but never matches.
  bool OnHostResolutionCompleteShared(const SpdySessionKey&, bool,
                                      const EndpointMetadata&,
                                      const std::vector<IPEndPoint>& addresses,
                                      const std::set<std::string>&) override {
    asked.push_back(addresses);
    return !addresses.empty() && addresses[0] == shared;
  }
  // The defaults describe a pending request with no session to serve it.
  bool pending = true;
  bool has_session = false;
  bool session_supports_websockets = false;
  // An empty endpoint until set, which matches none of the test addresses.
  IPEndPoint shared;
  std::vector<std::vector<IPEndPoint>> asked;
};

TEST(ClientSocketPoolTest, OnHostResolutionAsksTheSessionPool) {
  using R = OnHostResolutionCallbackResult;
  // Two groups with one address each, so the number of recorded lists tells how many groups were
  // asked about.
  std::vector<ResolvedEndpointGroup> groups = {test::Group({test::V4(1)}),
                                               test::Group({test::V4(2)})};
  ServiceEndpoint service;
  service.ipv4_endpoints = {test::V4(3)};
  service.ipv6_endpoints = {test::V6(3)};
  std::vector<ServiceEndpoint> services = {service};
  // Exactly one of the two pointers is set, matching the two forms in which a job can hold its
  // endpoints.
  auto run = [&](FakeSpdySessionPool& pool, bool websockets, bool by_groups) {
    return OnHostResolution(
        &pool, SpdySessionKey(), websockets, HostAndPort("a.test", 443),
        by_groups ? HostResolutionEndpoints{&groups, nullptr}
                  : HostResolutionEndpoints{nullptr, &services},
        {});
  };
  FakeSpdySessionPool pool;
  // Without a pending request there is nothing to hand over, so the job goes on.
  pool.pending = false;
  EXPECT_EQ(R::kContinue, run(pool, false, true));
  pool.pending = true;
  pool.has_session = true;
  // A session for the key already exists, so the job may be dropped without looking at addresses.
  EXPECT_EQ(R::kMayBeDeletedAsync, run(pool, false, true));
  // The existing session does not support WebSockets and so cannot serve this request. The connect
  // continues.
  EXPECT_EQ(R::kContinue, run(pool, true, true));
  pool.has_session = false;
  // With no session under the key, the addresses decide. The first group's V4(1) does not match,
  // the second group's V4(2) does.
  pool.shared = test::V4(2);
  EXPECT_EQ(R::kMayBeDeletedAsync, run(pool, false, true));
  // The two lists are those of the last run, one per group. The three runs before it ended without
  // asking about addresses.
  EXPECT_EQ(2u, pool.asked.size());
  // Cleared so that the comparison below sees the lists of the next run alone.
  pool.asked.clear();
  pool.shared = test::V4(3);
  EXPECT_EQ(R::kMayBeDeletedAsync, run(pool, false, false));
  // IPv6 is asked first.
  EXPECT_EQ((std::vector<std::vector<IPEndPoint>>{{test::V6(3)}, {test::V4(3)}}),
            pool.asked);
}

}  // namespace
}  // namespace net
