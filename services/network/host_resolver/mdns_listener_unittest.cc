// network::HostResolver over a scripted stack resolver: what reaches the
// stack, which endpoint groups reach the client, and multicast-DNS listens.

#include "services/network/host_resolver/mdns_listener.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "services/network/host_resolver/host_resolver.h"

namespace network {
namespace {

using net::test::RunFor;

// Pumps the current thread's tasks in 5 ms slices until `done()` holds or about 10 s have passed.
// It returns nothing either way, so a timeout is silent, and each caller checks its condition
// again afterwards.
template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  // The condition is tested before the first slice, so one that already holds costs no waiting.
  // The clock is monotonic, which keeps the deadline from moving when the wall clock is set.
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

// A request that completes when the test says so, with the results the
// test set.
class ScriptedRequest : public net::HostResolveRequest {
 public:
  // Always reports a pending start, so ResolveHostRequest takes its asynchronous path: it binds
  // the client, stores its callback and waits for Complete().
  int Start(net::NetCompletionCallback callback) override {
    callback_ = std::move(callback);
    return net::ERR_IO_PENDING;
  }
  const net::EndpointList& GetAddressResults() const override {
    return addresses;
  }
  const std::vector<net::ResolvedEndpointGroup>& GetEndpointResults()
      const override {
    return groups;
  }
  const std::vector<std::string>& GetTextResults() const override {
    return text;
  }
  const std::vector<net::HostAndPort>& GetHostnameResults() const override {
    return hosts;
  }
  const std::set<std::string>& GetDnsAliasResults() const override {
    return aliases;
  }
  // Before Complete() this reports OK; afterwards it reports the code that was passed in. The
  // second argument leaves the secure-network flag off.
  net::ResolutionErrorInfo GetResolveErrorInfo() const override {
    return net::ResolutionErrorInfo(error, false);
  }
  const std::optional<net::CacheStaleness>& GetStaleInfo() const override {
    return stale;
  }
  std::optional<net::ResolutionDetails> GetResolutionDetails() const override {
    return std::nullopt;
  }
  // Plays the stack finishing its work. The error is stored before the callback runs, because
  // ResolveHostRequest::OnComplete reads GetResolveErrorInfo() from inside that callback. The
  // callback is moved out, so one Start() allows one Complete(). Results such as `groups` have to
  // be filled in beforehand.
  void Complete(int rv) {
    error = rv;
    std::move(callback_).Run(rv);
  }

  net::EndpointList addresses;
  std::vector<net::ResolvedEndpointGroup> groups;
  std::vector<std::string> text;
  std::vector<net::HostAndPort> hosts;
  std::set<std::string> aliases;
  std::optional<net::CacheStaleness> stale;
  int error = net::OK;

 private:
  net::NetCompletionCallback callback_;
};

// A stack listener with a start result fixed at construction. It produces no updates itself: a
// test sends them through the delegate that Start() captured.
class ScriptedListener : public net::MdnsListener {
 public:
  // `destroyed` is kept as a raw pointer and written by the destructor, so the flag has to outlive
  // the listener. Here it is a member of ScriptedStack.
  explicit ScriptedListener(int start_result, bool* destroyed)
      : start_result_(start_result), destroyed_(destroyed) {}
  // The flag lives outside the listener because a test has to learn of the destruction without
  // touching the destroyed object.
  ~ScriptedListener() override { *destroyed_ = true; }
  int Start(Delegate* delegate) override {
    delegate_ = delegate;
    return start_result_;
  }
  // Null until Start() is called; set even when the start result is a failure. Borrowed, not
  // owned.
  Delegate* delegate_ = nullptr;

 private:
  const int start_result_;
  bool* const destroyed_;
};

// Records what the service asks of the stack and hands out scripted
// requests and listeners.
class ScriptedStack : public net::HostResolver {
 public:
  void OnShutdown() override {}
  // The two CreateRequest overloads log hosts in separate lists, so the list that grows shows
  // which form of host the service passed on. Both append to `options`, whose index therefore
  // counts requests of either form in order of arrival.
  std::unique_ptr<net::HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple host, net::NetworkAnonymizationKey,
      net::SourcedNetLog,
      std::optional<net::ResolveOptions> options) override {
    tuple_hosts.push_back(host.host());
    return MakeRequest(options);
  }
  std::unique_ptr<net::HostResolveRequest> CreateRequest(
      const net::HostAndPort& host, const net::NetworkAnonymizationKey& key,
      const net::SourcedNetLog&,
      const std::optional<net::ResolveOptions>& options) override {
    pair_hosts.push_back(host.host());
    keys.push_back(key);
    return MakeRequest(options);
  }
  std::unique_ptr<net::ServiceEndpointRequest> CreateServiceEndpointRequest(
      net::ResolveTarget, net::NetworkAnonymizationKey, net::SourcedNetLog,
      net::ResolveOptions) override {
    return CreateFailingServiceEndpointRequest(net::ERR_NOT_IMPLEMENTED);
  }
  std::unique_ptr<net::MdnsListener> CreateMdnsListener(
      const net::HostAndPort& host, net::DnsQueryType type) override {
    listened.push_back(host.host());
    listened_types.push_back(type);
    // The listener copies `listen_result` when it is created, so a test has to set the result
    // before it asks for the listen.
    auto listener = std::make_unique<ScriptedListener>(listen_result,
                                                       &listener_destroyed);
    // One flag serves every listener this stack makes. That works while listeners do not overlap:
    // an older one destroyed after this reset would make the new one look destroyed.
    listener_destroyed = false;
    // Ownership goes to the caller and only a raw pointer stays here. It can be used as long as
    // `listener_destroyed` is false.
    listener_ = listener.get();
    return listener;
  }
  bool IsHappyEyeballsV3Enabled() const override { return false; }

  std::unique_ptr<net::HostResolveRequest> MakeRequest(
      const std::optional<net::ResolveOptions>& options) {
    this->options.push_back(options);
    auto request = std::make_unique<ScriptedRequest>();
    // The caller owns the request; this pointer does not keep it alive and is replaced by the next
    // request of either form.
    last_request = request.get();
    return request;
  }

  std::vector<std::string> tuple_hosts;
  std::vector<std::string> pair_hosts;
  std::vector<net::NetworkAnonymizationKey> keys;
  std::vector<std::optional<net::ResolveOptions>> options;
  ScriptedRequest* last_request = nullptr;
  std::vector<std::string> listened;
  std::vector<net::DnsQueryType> listened_types;
  int listen_result = net::OK;
  ScriptedListener* listener_ = nullptr;
  bool listener_destroyed = false;
};

// Keeps every result code but only the newest endpoint groups. Because `results` grows with each
// completion, comparing it with a one-element list also catches a completion that was delivered
// twice.
class RecordingClient : public lumom::ResolveHostClient {
 public:
  void OnResolveComplete(
      int32_t result, const lumom::ResolutionErrorInfoRecord&,
      const lumom::AddressListRecord&,
      const std::vector<lumom::EndpointResultRecord>& groups) override {
    results.push_back(result);
    last_groups = groups;
  }
  // Text and hostname results are ignored: the scripted requests in these tests leave both lists
  // empty, and ResolveHostRequest sends neither when it is empty.
  void OnTextRecordResults(const std::vector<std::string>&) override {}
  void OnHostPortResults(const std::vector<lumom::HostPortRecord>&) override {}
  std::vector<int32_t> results;
  std::vector<lumom::EndpointResultRecord> last_groups;
};

// Turns each update into one line of text, so that a single comparison checks order, kind, query
// type and payload together.
class RecordingListenClient : public lumom::MdnsListenClient {
 public:
  void OnAddressUpdate(int32_t kind, int32_t type,
                       const lumom::IPEndPointRecord& endpoint) override {
    events.push_back("address " + std::to_string(kind) + " " +
                     std::to_string(type) + " " +
                     std::to_string(endpoint.address.address_bytes.size()) +
                     ":" + std::to_string(endpoint.port));
  }
  void OnTextUpdate(int32_t kind, int32_t type,
                    const std::vector<std::string>& text) override {
    // Records just the first string. `at(0)` throws on an empty list, so an update without text
    // cannot pass unnoticed.
    events.push_back("text " + std::to_string(kind) + " " +
                     std::to_string(type) + " " + text.at(0));
  }
  void OnHostPortUpdate(int32_t kind, int32_t type,
                        const lumom::HostPortRecord& host) override {
    events.push_back("host " + std::to_string(kind) + " " +
                     std::to_string(type) + " " + host.host + ":" +
                     std::to_string(host.port));
  }
  void OnUnhandledUpdate(int32_t kind, int32_t type) override {
    events.push_back("unhandled " + std::to_string(kind) + " " +
                     std::to_string(type));
  }
  std::vector<std::string> events;
};

// Runs the real HostResolver between a scripted stack and a real message pipe. Calls made on
// `remote_` travel as messages, so nothing reaches `stack_` until a test pumps the loop with
// RunUntil().
class ScriptedHostResolverTest : public testing::Test {
 protected:
  ScriptedHostResolverTest() {
    lumo::test::UseCoreThunks();
    lumo::ScopedHandle service_end, client_end;
    // EXPECT is used here and in Bind() because ASSERT returns without a value, which neither a
    // constructor nor a function with a result allows.
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    resolver_ = std::make_unique<HostResolver>(
        lumo::PendingReceiverHandle(std::move(service_end)),
        base::BindSingleUse([](HostResolver*) {}), &stack_, nullptr,
        &net_log_);
    remote_ = std::make_unique<lumom::HostResolverRemote>(
        std::move(client_end), base::GetCurrentSequencedTaskRunner());
  }

  // Makes a pipe for one client, listens on one end and returns the other for the request. The
  // receiver is kept until the fixture goes, because closing it earlier would look like the client
  // leaving and would cancel a pending request.
  lumo::PendingRemoteHandle Bind(lumom::ResolveHostClient* client) {
    lumo::ScopedHandle service_end, client_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    client_receivers_.push_back(std::make_unique<lumom::ResolveHostClientReceiver>(
        client, std::move(client_end), base::GetCurrentSequencedTaskRunner()));
    return lumo::PendingRemoteHandle(std::move(service_end), 0);
  }

  // Declaration order matters. The executor comes first, since the constructor asks for the
  // current task runner. The log and the stack precede the resolver that holds pointers to them,
  // so they are destroyed after it.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  ScriptedStack stack_;
  std::unique_ptr<HostResolver> resolver_;
  std::unique_ptr<lumom::HostResolverRemote> remote_;
  std::vector<std::unique_ptr<lumom::ResolveHostClientReceiver>>
      client_receivers_;
};

// A mixed-case host-and-port reaches the stack in canonical lower case; a
// triple goes to the triple form. The parameters arrive converted, the
// message's cache usage 2 as the stack's 3.
TEST_F(ScriptedHostResolverTest, HostsAndParametersReachTheStackConverted) {
  RecordingClient client;
  lumom::HostPortRecord pair;
  pair.host = "MiXeD.Example";
  pair.port = 80;
  lumom::ResolveHostParameters params;
  params.dns_query_type = static_cast<int32_t>(net::DnsQueryType::HTTPS);
  params.initial_priority = 4;
  params.source = 3;
  params.cache_usage = 2;
  // One flag is set while `include_canonical_name` keeps its default, so a conversion that mixed
  // up the two would fail the checks below.
  params.loopback_only = true;
  params.secure_dns_policy = 1;
  (*remote_)->ResolveHost(pair, lumom::EmptyKeyMarker(), std::move(params),
                          Bind(&client));
  RunUntil([&] { return stack_.pair_hosts.size() == 1; });
  // Also catches a timeout of the wait above, before `options[0]` is read from a list that might
  // be empty.
  ASSERT_EQ(stack_.pair_hosts, std::vector<std::string>{"mixed.example"});
  ASSERT_TRUE(stack_.options[0]);
  // Refers into the vector that the next request appends to. Growth may move the elements, so this
  // reference is not to be used after the second ResolveHost call.
  const net::ResolveOptions& options = *stack_.options[0];
  EXPECT_EQ(options.dns_query_type, net::DnsQueryType::HTTPS);
  EXPECT_EQ(options.initial_priority, static_cast<net::NetRequestPriority>(4));
  EXPECT_EQ(options.source, net::HostResolverSource::kMulticastDns);
  EXPECT_EQ(options.cache_usage, net::CacheUsage::kDisallowed);
  EXPECT_TRUE(options.loopback_only);
  EXPECT_FALSE(options.include_canonical_name);
  EXPECT_EQ(options.secure_dns_policy, net::SecureDnsPolicy::kDisable);

  RecordingClient tuple_client;
  lumom::SchemeHostPortRecord triple;
  triple.scheme = "https";
  triple.host = "tuple.example";
  triple.port = 443;
  (*remote_)->ResolveHost(triple, lumom::EmptyKeyMarker(), std::nullopt,
                          Bind(&tuple_client));
  RunUntil([&] { return stack_.tuple_hosts.size() == 1; });
  EXPECT_EQ(stack_.tuple_hosts, std::vector<std::string>{"tuple.example"});
  // Both requests share the options list: the pair's entry is at 0 and the triple's at 1.
  ASSERT_EQ(stack_.options.size(), 2u);
  EXPECT_FALSE(stack_.options[1]) << "no parameters give no options";
}

// The request's key reaches the stack: an empty one as empty, a site's
// as that site and its cross-site flag; an opaque site, which cannot be
// rebuilt, as a transient key that matches no other.
TEST_F(ScriptedHostResolverTest, KeysReachTheStack) {
  lumom::HostPortRecord pair;
  pair.host = "keyed.example";
  pair.port = 80;
  lumom::AnonymizationKeyData site;
  site.top_frame_site.site.scheme = "https";
  site.top_frame_site.site.host = "top.example";
  site.top_frame_site.site.port = 443;
  site.is_cross_site = true;
  // A copy of the site's key with only a nonce added, so any difference in what the stack receives
  // comes from the nonce.
  lumom::AnonymizationKeyData opaque = site;
  opaque.top_frame_site.site.nonce = lumom::TokenRecord{1, 2};
  const lumom::NetworkAnonymizationKey keys[] = {lumom::EmptyKeyMarker(), site,
                                                 opaque};
  // The clients are held by pointer so that the addresses given to Bind() stay valid when the
  // vector grows.
  std::vector<std::unique_ptr<RecordingClient>> clients;
  for (const auto& key : keys) {
    clients.push_back(std::make_unique<RecordingClient>());
    (*remote_)->ResolveHost(pair, key, std::nullopt, Bind(clients.back().get()));
  }
  // The three calls go down one pipe, and the indexes below rely on their arriving in the order
  // they were sent.
  RunUntil([&] { return stack_.keys.size() == 3; });
  ASSERT_EQ(stack_.keys.size(), 3u);
  EXPECT_TRUE(stack_.keys[0].IsEmpty());
  ASSERT_TRUE(stack_.keys[1].GetTopFrameSite());
  // 443 is the default port of https, so the serialized site does not show it.
  EXPECT_EQ(stack_.keys[1].GetTopFrameSite()->SerializeTuple(),
            "https://top.example");
  EXPECT_TRUE(stack_.keys[1].IsCrossSite());
  EXPECT_FALSE(stack_.keys[2].IsEmpty());
  EXPECT_FALSE(stack_.keys[2] == stack_.keys[1]);
  EXPECT_FALSE(stack_.keys[2] == net::NetworkAnonymizationKey::CreateTransient());
}

// Endpoint groups without any IP endpoint stay out of the completion.
TEST_F(ScriptedHostResolverTest, GroupsWithoutEndpointsAreLeftOut) {
  RecordingClient client;
  lumom::HostPortRecord pair;
  pair.host = "groups.example";
  pair.port = 443;
  (*remote_)->ResolveHost(pair, lumom::EmptyKeyMarker(), std::nullopt,
                          Bind(&client));
  RunUntil([&] { return stack_.last_request != nullptr; });
  ASSERT_TRUE(stack_.last_request);
  net::ResolvedEndpointGroup empty, full;
  empty.metadata.target_name = "empty";
  full.metadata.target_name = "full";
  full.metadata.supported_protocol_alpns = {"h2"};
  full.endpoints.push_back(
      net::IPEndPoint(net::IPAddress(192, 0, 2, 1), 443));
  // An empty group stands on each side of the full one, so dropping only a leading or only a
  // trailing group would not pass.
  stack_.last_request->groups = {empty, full, empty};
  stack_.last_request->Complete(net::OK);
  // Complete() runs the service's side at once, but the outcome still has to cross the client's
  // pipe, hence a second wait.
  RunUntil([&] { return !client.results.empty(); });
  ASSERT_EQ(client.results, std::vector<int32_t>{net::OK});
  ASSERT_EQ(client.last_groups.size(), 1u);
  EXPECT_EQ(client.last_groups[0].metadata.target_name, "full");
  EXPECT_EQ(client.last_groups[0].metadata.supported_protocol_alpns,
            std::vector<std::string>{"h2"});
  ASSERT_EQ(client.last_groups[0].ip_endpoints.size(), 1u);
  EXPECT_EQ(client.last_groups[0].ip_endpoints[0].port, 443);
}

// A listen that the stack starts forwards every kind of update with its
// kind and query type (HTTPS travels as 6) until the client leaves, which
// ends the stack's listener; a failed start is answered and keeps nothing.
TEST_F(ScriptedHostResolverTest, MdnsListenForwardsUpdatesUntilTheClientLeaves) {
  lumom::HostPortRecord host;
  host.host = "printer.local";
  host.port = 631;

  stack_.listen_result = net::ERR_FAILED;
  std::optional<int32_t> refused;
  {
    // `client_end` stays open until the answer has arrived, so the failure seen is the listener's
    // start result and not the effect of a client that has gone.
    lumo::ScopedHandle service_end, client_end;
    ASSERT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    (*remote_)->MdnsListen(
        host, static_cast<int32_t>(net::DnsQueryType::A),
        lumo::PendingRemoteHandle(std::move(service_end), 0),
        base::BindSingleUse([](std::optional<int32_t>* out, int32_t rv) { *out = rv; },
                            &refused));
    RunUntil([&] { return refused.has_value(); });
  }
  // An empty optional never equals a value, so this fails as well when no answer came in time.
  EXPECT_EQ(refused, net::ERR_FAILED);
  EXPECT_TRUE(stack_.listener_destroyed);

  stack_.listen_result = net::OK;
  RecordingListenClient listen_client;
  lumo::ScopedHandle service_end, client_end;
  ASSERT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
  auto listen_receiver = std::make_unique<lumom::MdnsListenClientReceiver>(
      &listen_client, std::move(client_end),
      base::GetCurrentSequencedTaskRunner());
  std::optional<int32_t> started;
  (*remote_)->MdnsListen(
      host, static_cast<int32_t>(net::DnsQueryType::HTTPS),
      lumo::PendingRemoteHandle(std::move(service_end), 0),
      base::BindSingleUse([](std::optional<int32_t>* out, int32_t rv) { *out = rv; },
                          &started));
  RunUntil([&] { return started.has_value(); });
  ASSERT_EQ(started, net::OK);
  EXPECT_EQ(stack_.listened.back(), "printer.local");
  EXPECT_EQ(stack_.listened_types.back(), net::DnsQueryType::HTTPS);
  // Guards the dereferences that follow. The delegate pointer belongs to the service's listener
  // object and is usable only while that listen lasts.
  ASSERT_TRUE(stack_.listener_ && stack_.listener_->delegate_);
  EXPECT_FALSE(stack_.listener_destroyed);

  auto* delegate = stack_.listener_->delegate_;
  using Update = net::MdnsListenerUpdateType;
  delegate->OnAddressResult(Update::kAdded, net::DnsQueryType::A,
                            net::IPEndPoint(net::IPAddress(10, 0, 0, 2), 631));
  delegate->OnTextResult(Update::kChanged, net::DnsQueryType::TXT, {"note"});
  delegate->OnHostnameResult(Update::kRemoved, net::DnsQueryType::PTR,
                             net::HostAndPort("host.local", 9));
  delegate->OnUnhandledResult(Update::kAdded, net::DnsQueryType::HTTPS);
  RunUntil([&] { return listen_client.events.size() == 4; });
  EXPECT_EQ(listen_client.events,
            (std::vector<std::string>{"address 0 1 4:631", "text 1 3 note",
                                      "host 2 4 host.local:9",
                                      "unhandled 0 7"}));

  // Destroying the receiver closes the client's end of the pipe. The service learns of it from a
  // later task, so the loop has to run before the flag can change.
  listen_receiver.reset();
  RunUntil([&] { return stack_.listener_destroyed; });
  EXPECT_TRUE(stack_.listener_destroyed);
}

}  // namespace
}  // namespace network
