// Host resolution, net-log exporters and mDNS responders over a real
// "NetworkContext" pipe. The request context's resolver asks one dnsmasq
// on 127.0.0.1; resolvers with settings of their own ask a second one;
// mDNS responders run on fake sockets, never on the host's interfaces.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/platform_handle_wrappers.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/dns_transaction_test_util.h"
#include "net/dns/canary_domain_service.h"
#include "net/dns/host_resolver.h"
#include "net/dns/mdns_test_util.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "services/network/host_resolver/dns_config_overlay.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/public/bindings/host_resolver.lumom.h"
#include "services/network/public/bindings/small_services.lumom.h"

namespace network {
namespace {

using net::test::RunFor;

template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

void Pause() {
  for (int i = 0; i < 10; ++i) RunFor(base::TimeDelta::FromMilliseconds(2));
}

// Every member the stack knows, so that nothing comes from the system:
// one name server on 127.0.0.1, no search list, no hosts file.
net::DnsConfigOverrides OnlyServer(uint16_t port) {
  net::DnsConfigOverrides overrides;
  overrides.nameservers = std::vector<net::IPEndPoint>{
      net::IPEndPoint(net::IPAddress::IPv4Localhost(), port)};
  overrides.dns_over_tls_active = false;
  overrides.dns_over_tls_hostname = "";
  overrides.search = std::vector<std::string>();
  overrides.append_to_multi_label_name = true;
  overrides.ndots = 1;
  overrides.timeout = base::TimeDelta::FromSeconds(5);
  overrides.attempts = 1;
  overrides.doh_attempts = 1;
  overrides.rotate = false;
  overrides.use_local_ipv6 = false;
  overrides.doh_config = net::DohConfig();
  overrides.secure_dns_mode = net::SecureDnsMode::kOff;
  overrides.allow_dns_over_https_upgrade = false;
  overrides.fallback_doh_nameservers = std::vector<net::IPEndPoint>();
  overrides.clear_hosts = true;
  return overrides;
}

struct Completion {
  int32_t result = 1;
  lumom::ResolutionErrorInfoRecord error_info;
  std::vector<std::string> endpoints;
  size_t groups = 0;
};

class RecordingClient : public lumom::ResolveHostClient {
 public:
  void OnResolveComplete(
      int32_t result, const lumom::ResolutionErrorInfoRecord& error_info,
      const lumom::AddressListRecord& addresses,
      const std::vector<lumom::EndpointResultRecord>& groups) override {
    Completion done{result, error_info, {}, groups.size()};
    for (const lumom::IPEndPointRecord& endpoint : addresses.endpoints) {
      std::string text;
      for (uint8_t byte : endpoint.address.address_bytes)
        text += (text.empty() ? "" : ".") + std::to_string(byte);
      done.endpoints.push_back(text + ":" + std::to_string(endpoint.port));
    }
    completions.push_back(std::move(done));
  }
  void OnTextRecordResults(const std::vector<std::string>&) override {}
  void OnHostPortResults(const std::vector<lumom::HostPortRecord>&) override {}

  std::vector<Completion> completions;
};

// A result client whose far end goes into a ResolveHost call; it notes when
// the service closes its pipe.
struct ClientEnd {
  ClientEnd() {
    lumo::ScopedHandle service_end, client_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    pending = lumo::PendingRemoteHandle(std::move(service_end), 0);
    receiver = std::make_unique<lumom::ResolveHostClientReceiver>(
        &client, std::move(client_end), base::GetCurrentSequencedTaskRunner());
    receiver->client()->set_connection_error_handler(
        base::BindSingleUse([](bool* closed) { *closed = true; }, &closed));
  }
  // The one completion, once the pipe has closed after it.
  const Completion& Wait() {
    RunUntil([this] { return closed; });
    EXPECT_TRUE(closed);
    EXPECT_EQ(client.completions.size(), 1u);
    if (client.completions.empty()) client.completions.emplace_back();
    return client.completions[0];
  }
  RecordingClient client;
  lumo::PendingRemoteHandle pending;
  std::unique_ptr<lumom::ResolveHostClientReceiver> receiver;
  bool closed = false;
};

// A remote whose pipe the test watches.
template <typename Remote>
struct RemoteEnd {
  RemoteEnd() {
    lumo::ScopedHandle service_end, client_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    pending = lumo::PendingReceiverHandle(std::move(service_end));
    remote = std::make_unique<Remote>(std::move(client_end),
                                      base::GetCurrentSequencedTaskRunner());
    remote->client()->set_connection_error_handler(
        base::BindSingleUse([](bool* closed) { *closed = true; }, &closed));
  }
  lumo::PendingReceiverHandle pending;
  std::unique_ptr<Remote> remote;
  bool closed = false;
};

constexpr uint64_t kTokenHigh = 7, kTokenLow = 9;

lumom::ResolveHostParameters WithToken(uint64_t high, uint64_t low) {
  lumom::ResolveHostParameters params;
  params.connection_allowlist_token = lumom::TokenRecord{high, low};
  return params;
}

class NetworkContextResolutionTest : public NetworkContextOverServerStackTest {
 protected:
  // As the server's context, but its resolver's only name server is the
  // first dnsmasq.
  void SetUp() override {
    ASSERT_TRUE(context_dns_.started());
    ASSERT_TRUE(own_dns_.started());
    BuildRequestContext("NetworkContextResolutionTest");
    NewContext();
  }
  void ConfigureBuilder(net::RequestContextBuilder& builder) override {
    net::HostResolverManagerOptions options;
    options.insecure_dns_client_enabled = true;
    options.dns_config_overrides = OnlyServer(context_dns_.port());
    // A name the loopback server lacks must not go on to the machine's.
    options.allow_fallback_to_system = false;
    builder.set_host_resolver(net::HostResolver::CreateStandalone(
        nullptr, std::move(options), "", /*enable_caching=*/false,
        /*enable_stale=*/false));
  }

  // A context on a new pipe, over the same request context.
  void NewContext() {
    remote_.reset();
    context_.reset();
    context_pipe_closed_ = false;
    ASSERT_NO_FATAL_FAILURE(BindContext());
    remote_->client()->set_connection_error_handler(base::BindSingleUse(
        [](bool* closed) { *closed = true; }, &context_pipe_closed_));
  }

  // Settings that name every member the message carries: the second
  // dnsmasq and nothing of the system's.
  lumom::ResolverSettingsOverride OwnSettings() {
    return WriteDnsConfigOverlay(OnlyServer(own_dns_.port()));
  }

  void Resolve(ClientEnd& client, lumom::HostResolverHost host,
               std::optional<lumom::ResolveHostParameters> params = std::nullopt) {
    (*remote_)->ResolveHost(host, lumom::EmptyKeyMarker(), std::move(params),
                            std::move(client.pending));
  }

  void InstallAllowlist(std::vector<std::string> patterns) {
    lumom::ConnectionAllowlistRecord policy;
    policy.patterns = std::move(patterns);
    lumom::ConnectionAllowlistEntryRecord entry;
    entry.token = {kTokenHigh, kTokenLow};
    entry.allowlists.url = {"https://doc.test/"};
    entry.allowlists.enforced = std::move(policy);
    entry.allowlists.token = lumom::TokenRecord{1, 2};
    SetOnlyAllowlistEntry(std::move(entry));
  }

  net::test::DnsmasqPeer context_dns_{
      {"--local=/test/", "--host-record=host.test,192.0.2.7",
       "--host-record=x.allowed.test,192.0.2.8"}};
  net::test::DnsmasqPeer own_dns_{
      {"--local=/test/", "--host-record=host.test,198.51.100.1"}};
  bool context_pipe_closed_ = false;
};

// ResolveHost goes through the context's own resolver over the request
// context's: names dnsmasq serves, "localhost" without any server, and a
// name nobody serves; either form of host; each client hears once.
TEST_F(NetworkContextResolutionTest, ResolveHostAsksTheRequestContextsResolver) {
  struct Case {
    lumom::HostResolverHost host;
    bool ipv4_only;
    int32_t result;
    std::vector<std::string> endpoints;
  } cases[] = {
      {lumom::HostPortRecord{"host.test", 80}, false, net::OK, {"192.0.2.7:80"}},
      {lumom::SchemeHostPortRecord{"https", "host.test", 443}, false, net::OK,
       {"192.0.2.7:443"}},
      {lumom::HostPortRecord{"localhost", 8080}, true, net::OK,
       {"127.0.0.1:8080"}},
      {lumom::HostPortRecord{"missing.test", 80}, false,
       net::ERR_NAME_NOT_RESOLVED, {}},
  };
  for (Case& c : cases) {
    ClientEnd client;
    std::optional<lumom::ResolveHostParameters> params;
    if (c.ipv4_only) {
      params.emplace();
      params->dns_query_type = static_cast<int32_t>(net::DnsQueryType::A);
    }
    Resolve(client, c.host, std::move(params));
    const Completion& done = client.Wait();
    EXPECT_EQ(done.result, c.result);
    EXPECT_EQ(done.error_info.error, c.result);
    EXPECT_EQ(done.endpoints, c.endpoints);
  }
}

// A token whose allowlist refuses the host answers -33 at once with
// nothing resolved; a host it allows, and a token without an allowlist,
// resolve as usual.
TEST_F(NetworkContextResolutionTest, AnAllowlistThatRefusesTheHostAnswersRevoked) {
  InstallAllowlist({"https://*.allowed.test"});
  ClientEnd refused;
  Resolve(refused, lumom::HostPortRecord{"host.test", 443},
          WithToken(kTokenHigh, kTokenLow));
  const Completion& done = refused.Wait();
  EXPECT_EQ(done.result, net::ERR_NETWORK_ACCESS_REVOKED);
  EXPECT_EQ(done.error_info,
            (lumom::ResolutionErrorInfoRecord{net::ERR_NETWORK_ACCESS_REVOKED,
                                              false}));
  EXPECT_TRUE(done.endpoints.empty());
  EXPECT_EQ(done.groups, 0u);

  ClientEnd allowed;
  Resolve(allowed, lumom::HostPortRecord{"x.allowed.test", 443},
          WithToken(kTokenHigh, kTokenLow));
  EXPECT_EQ(allowed.Wait().endpoints, std::vector<std::string>{"192.0.2.8:443"});

  ClientEnd other_token;
  Resolve(other_token, lumom::HostPortRecord{"host.test", 443}, WithToken(1, 1));
  EXPECT_EQ(other_token.Wait().endpoints,
            std::vector<std::string>{"192.0.2.7:443"});
}

// Without settings, or with settings that change nothing, a bound resolver
// asks the request context's resolver; with settings of its own it asks
// the server they name. Each lives until its client leaves.
TEST_F(NetworkContextResolutionTest, BoundResolversUseTheSettingsTheyAreGiven) {
  struct Case {
    std::optional<lumom::ResolverSettingsOverride> settings;
    std::string address;
  } cases[] = {
      {std::nullopt, "192.0.2.7:80"},
      {lumom::ResolverSettingsOverride(), "192.0.2.7:80"},
      {OwnSettings(), "198.51.100.1:80"},
  };
  std::vector<std::unique_ptr<RemoteEnd<lumom::HostResolverRemote>>> resolvers;
  for (Case& c : cases) {
    resolvers.push_back(std::make_unique<RemoteEnd<lumom::HostResolverRemote>>());
    (*remote_)->CreateHostResolver(c.settings,
                                   std::move(resolvers.back()->pending));
    ClientEnd client;
    (*resolvers.back()->remote)
        ->ResolveHost(lumom::HostPortRecord{"host.test", 80},
                      lumom::EmptyKeyMarker(), std::nullopt,
                      std::move(client.pending));
    EXPECT_EQ(client.Wait().endpoints, std::vector<std::string>{c.address});
  }
  EXPECT_EQ(context_->host_resolver_count_for_testing(), 3u);

  resolvers.erase(resolvers.begin());
  RunUntil([&] { return context_->host_resolver_count_for_testing() == 2; });
  EXPECT_EQ(context_->host_resolver_count_for_testing(), 2u);

  // The context's end goes with the context.
  context_.reset();
  RunUntil([&] { return resolvers[0]->closed && resolvers[1]->closed; });
  EXPECT_TRUE(resolvers[0]->closed);
  EXPECT_TRUE(resolvers[1]->closed);
}

// Destroying the context ends the resolutions its resolvers still run:
// each client hears that the name was not resolved, and its pipe closes.
TEST_F(NetworkContextResolutionTest, TheContextsEndTellsRunningResolutions) {
  // A bound UDP socket that reads nothing: a name server that never answers.
  const base::ScopedFile silent(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(silent.Get(), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)),
            0);
  socklen_t length = sizeof(addr);
  ASSERT_EQ(getsockname(silent.Get(), reinterpret_cast<sockaddr*>(&addr), &length),
            0);
  net::DnsConfigOverrides overrides = OnlyServer(ntohs(addr.sin_port));
  overrides.timeout = base::TimeDelta::FromSeconds(60);

  RemoteEnd<lumom::HostResolverRemote> resolver;
  (*remote_)->CreateHostResolver(WriteDnsConfigOverlay(overrides),
                                 std::move(resolver.pending));
  ClientEnd client;
  (*resolver.remote)
      ->ResolveHost(lumom::HostPortRecord{"host.test", 80},
                    lumom::EmptyKeyMarker(), std::nullopt,
                    std::move(client.pending));
  // Running once its query has reached the server.
  auto query_arrived = [&] {
    char byte;
    return recv(silent.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
  };
  RunUntil(query_arrived);
  ASSERT_TRUE(query_arrived());
  EXPECT_TRUE(client.client.completions.empty());
  context_.reset();
  const Completion& done = client.Wait();
  EXPECT_EQ(done.result, net::ERR_NAME_NOT_RESOLVED);
  EXPECT_EQ(done.error_info,
            (lumom::ResolutionErrorInfoRecord{net::ERR_FAILED, false}));
  RunUntil([&] { return resolver.closed; });
  EXPECT_TRUE(resolver.closed);
}

// Settings the resolver refuses (a name server address of three bytes, a
// DNS-over-HTTPS template that is no URL) are a bad message, whether the
// wire reader or the context finds them: the context's pipe closes and no
// resolver is made.
TEST_F(NetworkContextResolutionTest, SettingsTheResolverRefusesAreABadMessage) {
  lumom::ResolverSettingsOverride short_address = OwnSettings();
  short_address.nameservers->push_back(
      lumom::IPEndPointRecord{lumom::IPAddressRecord{{127, 0, 1}}, 53});
  lumom::ResolverSettingsOverride bad_template = OwnSettings();
  bad_template.doh_config =
      lumom::DohServerListRecord{{lumom::DohServerRecord{"not a template", {}}}};
  for (const lumom::ResolverSettingsOverride& settings :
       {short_address, bad_template}) {
    for (const bool over_the_pipe : {true, false}) {
      SCOPED_TRACE(over_the_pipe);
      NewContext();
      RemoteEnd<lumom::HostResolverRemote> resolver;
      if (over_the_pipe) {
        (*remote_)->CreateHostResolver(settings, std::move(resolver.pending));
      } else {
        context_->CreateHostResolver(settings, std::move(resolver.pending));
      }
      RunUntil([&] { return context_pipe_closed_ && resolver.closed; });
      EXPECT_TRUE(context_pipe_closed_);
      EXPECT_TRUE(resolver.closed);
      EXPECT_EQ(context_->host_resolver_count_for_testing(), 0u);
    }
  }
}

// Each exporter serves its own pipe and writes the context's log into the
// client's file: the events of a resolution made through the context, in
// a document python3 parses. A closed pipe ends its exporter only.
TEST_F(NetworkContextResolutionTest, NetLogExportersWriteLogsThatParse) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("exporter"));
  const base::FilePath path = dir.GetPath().Append("log.json");
  const int fd = open(path.value().c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);

  RemoteEnd<lumom::NetLogExporterRemote> exporter, idle;
  (*remote_)->CreateNetLogExporter(std::move(exporter.pending));
  (*remote_)->CreateNetLogExporter(std::move(idle.pending));
  lumom::FileRecord file;
  file.file = lumo::WrapPlatformFile(base::ScopedFile(fd));
  std::optional<int32_t> started;
  (*exporter.remote)
      ->Start(std::move(file), base::DictValue().SetString("mine", "kept"), 0,
              NetLogExporter::kUnlimitedFileSize,
              base::BindSingleUse(
                  [](std::optional<int32_t>* out, int32_t rv) { *out = rv; },
                  &started));
  RunUntil([&] { return started.has_value(); });
  ASSERT_EQ(started, net::OK);
  EXPECT_EQ(context_->net_log_exporter_count_for_testing(), 2u);

  ClientEnd client;
  Resolve(client, lumom::HostPortRecord{"host.test", 80});
  EXPECT_EQ(client.Wait().result, net::OK);

  std::optional<int32_t> stopped;
  (*exporter.remote)
      ->Stop(base::DictValue().SetString("polled", "yes"),
             base::BindSingleUse(
                 [](std::optional<int32_t>* out, int32_t rv) { *out = rv; },
                 &stopped));
  RunUntil([&] { return stopped.has_value(); });
  ASSERT_EQ(stopped, net::OK);

  const std::string check =
      "d['constants']['mine'] == 'kept' and "
      "d['polledData']['polled'] == 'yes' and "
      "any(e['source']['type'] == "
      "d['constants']['logSourceType']['NETWORK_SERVICE_HOST_RESOLVER'] "
      "for e in d['events'])";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"/usr/bin/timeout", "30", "python3", "-m",
                                 "json.tool", path.value(), "/dev/null"},
        std::vector<std::string>{
            "/usr/bin/timeout", "30", "python3", "-c",
            "import json, sys\n"
            "d = json.load(open(sys.argv[1]))\n"
            "sys.exit(0 if eval(sys.argv[2]) else 3)\n",
            path.value(), check}}) {
    base::PeerProcessForTesting tool;
    ASSERT_TRUE(tool.Start(argv));
    int exit_code = -1;
    ASSERT_TRUE(tool.WaitForExit(base::TimeDelta::FromSeconds(40), &exit_code));
    std::string contents;
    // Context for a failure only; empty when unreadable.
    (void)base::ReadFileToString(path, &contents);
    EXPECT_EQ(exit_code, 0) << argv[3] << "\n" << contents.substr(0, 2000);
  }

  exporter.remote.reset();
  RunUntil([&] { return context_->net_log_exporter_count_for_testing() == 1; });
  EXPECT_EQ(context_->net_log_exporter_count_for_testing(), 1u);
  EXPECT_FALSE(idle.closed);
  context_.reset();
  RunUntil([&] { return idle.closed; });
  EXPECT_TRUE(idle.closed);
}

class FixedNames : public MdnsNameGenerator {
 public:
  std::string NewName() override { return "n" + std::to_string(++count_); }

 private:
  int count_ = 0;
};

std::string CreateName(lumom::MdnsResponderRemote& responder,
                       std::vector<uint8_t> address) {
  std::optional<std::string> name;
  responder->CreateNameForAddress(
      lumom::IPAddressRecord{std::move(address)},
      base::BindSingleUse(
          [](std::optional<std::string>* out, const std::string& created,
             bool) { *out = created; },
          &name));
  RunUntil([&] { return name.has_value(); });
  return name.value_or("<no reply>");
}

// The first responder makes the one manager; later ones share it (a name
// counter that runs on across clients shows it) and their announcements
// leave on its socket. The context's end closes every responder's pipe.
TEST_F(NetworkContextResolutionTest, MdnsRespondersShareOneManager) {
  int made = 0;
  std::shared_ptr<net::FakeMdnsSocketState> socket;
  context_->SetMdnsResponderManagerFactoryForTesting(base::BindReusable(
      [](int* made, std::shared_ptr<net::FakeMdnsSocketState>* socket) {
        ++*made;
        auto factory = std::make_unique<net::FakeMdnsSocketFactory>();
        *socket = factory->AddSocket();
        return std::make_unique<MdnsResponderManager>(
            std::move(factory),
            base::DefaultClocks::Get<base::MonotonicClockSource>(),
            base::BindReusable([](base::TimeDelta, base::TimeDelta) {
              return base::TimeDelta();
            }),
            std::make_unique<FixedNames>());
      },
      &made, &socket));
  EXPECT_EQ(context_->mdns_responder_manager_for_testing(), nullptr);

  RemoteEnd<lumom::MdnsResponderRemote> first, second;
  (*remote_)->CreateMdnsResponder(std::move(first.pending));
  (*remote_)->CreateMdnsResponder(std::move(second.pending));
  EXPECT_EQ(CreateName(*first.remote, {10, 0, 0, 1}), "n1.local");
  EXPECT_EQ(CreateName(*second.remote, {10, 0, 0, 2}), "n2.local");
  EXPECT_EQ(made, 1);
  ASSERT_NE(context_->mdns_responder_manager_for_testing(), nullptr);
  EXPECT_EQ(context_->mdns_responder_manager_for_testing()
                ->num_responders_for_testing(),
            2u);
  ASSERT_NE(socket, nullptr);
  ASSERT_FALSE(socket->sent.empty());
  EXPECT_EQ(socket->sent[0].first,
            *BuildAddressResponse(
                {{"n1.local", net::IPAddress(10, 0, 0, 1)}},
                base::TimeDelta::FromSeconds(120)));
  EXPECT_EQ(socket->sent[0].second.ToString(), "224.0.0.251:5353");

  context_.reset();
  RunUntil([&] { return first.closed && second.closed; });
  EXPECT_TRUE(first.closed);
  EXPECT_TRUE(second.closed);
  EXPECT_TRUE(socket->destroyed);
}

// A manager without a working socket closes the responder's pipe; it is
// kept, and the next request tries it again.
TEST_F(NetworkContextResolutionTest, AResponderWithoutSocketsHasItsPipeClosed) {
  int made = 0;
  context_->SetMdnsResponderManagerFactoryForTesting(base::BindReusable(
      [](int* made) {
        ++*made;
        return std::make_unique<MdnsResponderManager>(
            std::make_unique<net::FakeMdnsSocketFactory>(),
            base::DefaultClocks::Get<base::MonotonicClockSource>(),
            base::BindReusable([](base::TimeDelta, base::TimeDelta) {
              return base::TimeDelta();
            }),
            std::make_unique<FixedNames>());
      },
      &made));
  RemoteEnd<lumom::MdnsResponderRemote> responder, again;
  (*remote_)->CreateMdnsResponder(std::move(responder.pending));
  RunUntil([&] { return responder.closed; });
  EXPECT_TRUE(responder.closed);
  (*remote_)->CreateMdnsResponder(std::move(again.pending));
  RunUntil([&] { return again.closed; });
  EXPECT_TRUE(again.closed);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(context_->mdns_responder_manager_for_testing()->start_state(),
            MdnsResponderManager::StartState::kStartFailed);
  Pause();
  EXPECT_FALSE(context_pipe_closed_);
}

// A resolver of the server's kind whose probe requests only count: a test
// never probes a real DNS-over-HTTPS server.
class ProbeCountingResolver : public net::HostResolver {
 public:
  struct Counts {
    int made = 0;
    int started = 0;
    int destroyed = 0;
  };

  explicit ProbeCountingResolver(Counts* counts)
      : counts_(counts),
        impl_(net::HostResolver::CreateStandalone(
            nullptr, std::nullopt, "", /*enable_caching=*/false,
            /*enable_stale=*/false)) {}

  void OnShutdown() override { impl_->OnShutdown(); }
  std::unique_ptr<net::HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple host, net::NetworkAnonymizationKey key,
      net::SourcedNetLog net_log,
      std::optional<net::ResolveOptions> parameters) override {
    return impl_->CreateRequest(std::move(host), std::move(key),
                                std::move(net_log), std::move(parameters));
  }
  std::unique_ptr<net::HostResolveRequest> CreateRequest(
      const net::HostAndPort& host, const net::NetworkAnonymizationKey& key,
      const net::SourcedNetLog& net_log,
      const std::optional<net::ResolveOptions>& parameters) override {
    return impl_->CreateRequest(host, key, net_log, parameters);
  }
  std::unique_ptr<net::ServiceEndpointRequest> CreateServiceEndpointRequest(
      net::ResolveTarget host, net::NetworkAnonymizationKey key,
      net::SourcedNetLog net_log, net::ResolveOptions parameters) override {
    return impl_->CreateServiceEndpointRequest(std::move(host), std::move(key),
                                               std::move(net_log),
                                               std::move(parameters));
  }
  std::unique_ptr<net::DohProbeRequest> CreateDohProbeRequest() override {
    ++counts_->made;
    return std::make_unique<Probe>(counts_);
  }
  net::HostCache* GetHostCache() override { return impl_->GetHostCache(); }
  void SetRequestContextForProbes(net::URLRequestContext* context) override {
    impl_->SetRequestContextForProbes(context);
  }
  bool IsHappyEyeballsV3Enabled() const override {
    return impl_->IsHappyEyeballsV3Enabled();
  }
  net::HostResolverManager* GetManager() override { return impl_->GetManager(); }
  net::URLRequestContext* GetRequestContext() override {
    return impl_->GetRequestContext();
  }
  std::unique_ptr<net::CanaryDomainService> CreateCanaryDomainService()
      override {
    return impl_->CreateCanaryDomainService();
  }

 private:
  class Probe : public net::DohProbeRequest {
   public:
    explicit Probe(Counts* counts) : counts_(counts) {}
    ~Probe() override { ++counts_->destroyed; }
    int Start() override {
      ++counts_->started;
      return net::OK;
    }

   private:
    Counts* const counts_;
  };

  Counts* const counts_;
  std::unique_ptr<net::HostResolver> impl_;
};

class NetworkContextProbesTest : public NetworkContextOverServerStackTest {
 protected:
  void ConfigureBuilder(net::RequestContextBuilder& builder) override {
    builder.set_host_resolver(std::make_unique<ProbeCountingResolver>(&counts_));
  }
  ProbeCountingResolver::Counts counts_;
};

// Each activation replaces the probe request and the canary service with
// started new ones; the context's end stops the probes.
TEST_F(NetworkContextProbesTest, ActivatingProbesReplacesAndStartsThem) {
  EXPECT_FALSE(context_->has_doh_probe_request_for_testing());
  EXPECT_EQ(context_->canary_domain_service_for_testing(), nullptr);
  EXPECT_NE(context_->main_frame_origin_recency_tracker(), nullptr);

  context_->ActivateDohProbes();
  EXPECT_EQ(counts_.made, 1);
  EXPECT_EQ(counts_.started, 1);
  EXPECT_TRUE(context_->has_doh_probe_request_for_testing());
  ASSERT_NE(context_->canary_domain_service_for_testing(), nullptr);
  EXPECT_TRUE(context_->canary_domain_service_for_testing()->enabled());

  context_->ActivateDohProbes();
  EXPECT_EQ(counts_.made, 2);
  EXPECT_EQ(counts_.started, 2);
  EXPECT_EQ(counts_.destroyed, 1) << "the first request is replaced";
  EXPECT_NE(context_->canary_domain_service_for_testing(), nullptr);

  context_.reset();
  EXPECT_EQ(counts_.destroyed, 2);
}

// A context without a full request context has no resolver to ask, and
// without cookie settings no recency tracker.
TEST(NetworkContextProbesWithoutStackTest, NothingIsMadeWithoutAResolver) {
  base::ThreadTaskExecutor executor;
  lumo::test::UseCoreThunks();
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  NetworkContext context(std::move(theirs), nullptr, {});
  context.ActivateDohProbes();
  EXPECT_FALSE(context.has_doh_probe_request_for_testing());
  EXPECT_EQ(context.canary_domain_service_for_testing(), nullptr);
  EXPECT_EQ(context.main_frame_origin_recency_tracker(), nullptr);
}

}  // namespace
}  // namespace network
