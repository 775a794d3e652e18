// The resolver manager's mDNS step: a ".local" request with the multicast
// source goes through the manager's one mDNS client, over fake sockets.

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_test_util.h"
#include "net/dns/mdns_client.h"
#include "net/dns/mdns_test_util.h"
#include "net/dns/record_rdata.h"
#include "net/dns/resolve_context.h"

namespace net {
namespace {

class HostResolverManagerMdnsTest : public testing::Test {
 protected:
  HostResolverManagerMdnsTest() {
    base::ThreadPool::CreateAndStartInstance("MdnsJobTest");
    auto manager = std::make_unique<HostResolverManager>(
        HostResolverManagerOptions(), nullptr, nullptr,
        std::make_unique<test::FakeDnsClient>());
    manager_ = manager.get();
    manager_->SetTickClockForTesting(env_.GetMockTickClock());
    auto factory = std::make_unique<FakeMdnsSocketFactory>();
    factory_ = factory.get();
    manager_->SetMdnsSocketFactoryForTesting(std::move(factory));
    resolver_ = std::make_unique<ContextBoundHostResolver>(
        std::move(manager),
        std::make_unique<ResolveContext>(
            static_cast<URLRequestContext*>(nullptr), /*enable_caching=*/true,
            env_.GetMockTickClock()));
  }
  ~HostResolverManagerMdnsTest() override {
    resolver_.reset();
    base::ThreadPool::SetInstance(nullptr);
  }

  std::unique_ptr<HostResolveRequest> Request(const char* host) {
    ResolveOptions options;
    options.dns_query_type = DnsQueryType::A;
    options.source = HostResolverSource::kMulticastDns;
    return resolver_->CreateRequest(HostAndPort(host, 80),
                                    NetworkAnonymizationKey(), SourcedNetLog(),
                                    options);
  }

  // Starts `request`, which must not finish inside Start; `*rv` gets its
  // result.
  void Start(HostResolveRequest& request, int* rv) {
    ASSERT_EQ(ERR_IO_PENDING,
              request.Start(base::BindSingleUse([](int* out, int r) { *out = r; },
                                                rv)));
  }

  base::MockTimeEnvironment env_;
  HostResolverManager* manager_ = nullptr;
  FakeMdnsSocketFactory* factory_ = nullptr;
  std::unique_ptr<ContextBoundHostResolver> resolver_;
};

// The answer comes over the client's sockets, carries the request's port
// and is not cached: the next request asks again.
TEST_F(HostResolverManagerMdnsTest, AnswersComeFromTheMdnsClient) {
  auto socket = factory_->AddSocket();
  std::unique_ptr<HostResolveRequest> request = Request("printer.local");
  int rv = ERR_IO_PENDING;
  Start(*request, &rv);
  ASSERT_EQ(1u, socket->sent.size()) << "one A query";
  socket->Deliver(MdnsPacketBuilder()
                      .Add("printer.local", dns_protocol::kTypeA,
                           MdnsPacketBuilder::A("192.0.2.5"))
                      .Build());
  env_.RunUntilIdle();
  ASSERT_EQ(OK, rv);
  ASSERT_EQ(1u, request->GetAddressResults().endpoints().size());
  EXPECT_EQ("192.0.2.5:80",
            request->GetAddressResults().endpoints()[0].ToString());
  EXPECT_EQ(ResolutionDetails::kMdns, request->GetResolutionDetails()->source);

  std::unique_ptr<HostResolveRequest> again = Request("printer.local");
  int again_rv = ERR_IO_PENDING;
  Start(*again, &again_rv);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, again_rv) << "answered from the mDNS client's own cache";
  EXPECT_EQ(1u, socket->sent.size());
}

// Without a socket the step fails later, not inside Start; the client is
// started again on the next use, when a socket is there.
TEST_F(HostResolverManagerMdnsTest, FailedStartIsRetriedAtTheNextUse) {
  std::unique_ptr<HostResolveRequest> request = Request("printer.local");
  int rv = ERR_IO_PENDING;
  Start(*request, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, rv);
  EXPECT_EQ(ERR_FAILED, request->GetResolveErrorInfo().error)
      << "no socket could be opened";

  auto socket = factory_->AddSocket();
  std::unique_ptr<HostResolveRequest> retry = Request("printer.local");
  int retry_rv = ERR_IO_PENDING;
  Start(*retry, &retry_rv);
  EXPECT_EQ(1u, socket->sent.size());
  env_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, retry_rv) << "nobody answered";
}

// HTTPS records are not asked over mDNS: a request for nothing else ends
// without a query instead of starting an mDNS task with nothing to ask.
TEST_F(HostResolverManagerMdnsTest, HttpsOnlyRequestSendsNoQuery) {
  auto socket = factory_->AddSocket();
  ResolveOptions options;
  options.dns_query_type = DnsQueryType::HTTPS;
  std::unique_ptr<HostResolveRequest> request = resolver_->CreateRequest(
      HostAndPort("printer.local", 443), NetworkAnonymizationKey(),
      SourcedNetLog(), options);
  int rv = ERR_IO_PENDING;
  Start(*request, &rv);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, rv);
  EXPECT_TRUE(socket->sent.empty());
}

class AddressRecorder : public MdnsListener::Delegate {
 public:
  void OnAddressUpdate(MdnsListener::UpdateType update, DnsQueryType,
                       IPEndPoint address) override {
    events.push_back(std::to_string(static_cast<int>(update)) + " " +
                     address.ToString());
  }
  void OnTextUpdate(MdnsListener::UpdateType, DnsQueryType,
                    std::vector<std::string>) override {}
  void OnHostnameUpdate(MdnsListener::UpdateType, DnsQueryType,
                        HostAndPort) override {}
  void OnUnhandledUpdate(MdnsListener::UpdateType, DnsQueryType) override {}
  std::vector<std::string> events;
};

// The resolver's listener watches through the manager's client.
TEST_F(HostResolverManagerMdnsTest, ResolverListenerUsesTheMdnsClient) {
  auto socket = factory_->AddSocket();
  AddressRecorder recorder;
  std::unique_ptr<MdnsListener> listener = resolver_->CreateMdnsListener(
      HostAndPort("printer.local", 631), DnsQueryType::A);
  ASSERT_EQ(OK, listener->Start(&recorder));
  socket->Deliver(MdnsPacketBuilder()
                      .Add("printer.local", dns_protocol::kTypeA,
                           MdnsPacketBuilder::A("192.0.2.5"))
                      .Build());
  EXPECT_EQ(std::vector<std::string>{"0 192.0.2.5:631"}, recorder.events);
}

// A type mDNS cannot watch (none, or HTTPS) is refused when the listener
// starts; asking for it does not stop the process.
TEST_F(HostResolverManagerMdnsTest, ResolverListenerRefusesTypesItCannotWatch) {
  for (DnsQueryType type : {DnsQueryType::UNSPECIFIED, DnsQueryType::HTTPS}) {
    SCOPED_TRACE(static_cast<int>(type));
    AddressRecorder recorder;
    std::unique_ptr<MdnsListener> listener =
        resolver_->CreateMdnsListener(HostAndPort("printer.local", 631), type);
    EXPECT_EQ(ERR_INVALID_ARGUMENT, listener->Start(&recorder));
  }
}

}  // namespace
}  // namespace net
