/*
 * Runs the task and the resolver's listener against a real mDNS client that sits on a fake socket
 * and a mock clock. Tests deliver hand-built packets, move time forward and compare results in a
 * short text form. The cache matters throughout: a packet delivered before a task starts is
 * answered from it inside Start, while one delivered afterwards reaches a transaction that is
 * already waiting. The cases cover both paths, as well as timeout, failure to send, destruction,
 * the shape of each answer and the listener's reports.
 */
#include "net/dns/host_resolver_mdns_task.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "base/timer/timer.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver_mdns_listener.h"
#include "net/dns/mdns_client_impl.h"
#include "net/dns/mdns_test_util.h"
#include "net/dns/record_rdata.h"

namespace net {
namespace {

constexpr uint16_t kA = dns_protocol::kTypeA;
constexpr uint16_t kAaaa = dns_protocol::kTypeAAAA;

// "A 192.0.2.1:0", "AAAA error -105", "SRV host.local:80", "TXT a,b".
std::string Describe(const HostResolverInternalResult& result) {
  std::string text(DnsQueryTypeName(result.query_type()));
  // Errors print as net error numbers: -105 is ERR_NAME_NOT_RESOLVED and -2 is ERR_FAILED.
  if (result.type() == HostResolverInternalResult::Type::ERROR) {
    return text + " error " + std::to_string(result.AsError().error());
  }
  const HostResolverInternalDataResult& data = result.AsData();
  for (const IPEndPoint& endpoint : data.endpoints()) {
    text += " " + endpoint.ToString();
  }
  for (const HostAndPort& host : data.hosts()) text += " " + host.ToString();
  std::string strings;
  for (const std::string& s : data.strings()) {
    strings += (strings.empty() ? "" : ",") + s;
  }
  if (!strings.empty()) text += " " + strings;
  return text;
}

std::vector<std::string> Describe(const HostResolverInternalResultSet& set) {
  std::vector<std::string> texts;
  for (const auto& result : set) texts.push_back(Describe(*result));
  // Sorted so that expectations don't depend on the order in which the set yields its results.
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Gives each test a client that is already listening. The client takes its clocks from env_, so
// env_ is declared before it and destroyed after it.
class HostResolverMdnsTaskTest : public testing::Test {
 protected:
  void SetUp() override {
    socket_ = factory_.AddSocket();
    ASSERT_EQ(OK, client_.StartListening(&factory_));
  }

  void Receive(const MdnsPacketBuilder& packet) {
    socket_->Deliver(packet.Build());
  }

  // Starts `task`; `completed` turns true when its closure runs.
  void Start(HostResolverMdnsTask& task) {
    task.Start(base::BindSingleUse([](bool* done) { *done = true; },
                                   &completed_));
  }

  // The question type of each query sent so far.
  std::vector<uint16_t> SentTypes() const {
    std::vector<uint16_t> types;
    for (const auto& [bytes, to] : socket_->sent) {
      // A query that ends with its question has the type and the class as its last four bytes, two
      // each, high byte first. An ending of 00 1C 00 01 gives type 0x001C, which is 28 or AAAA.
      types.push_back(uint16_t(bytes[bytes.size() - 4] << 8 |
                               bytes[bytes.size() - 3]));
    }
    return types;
  }

  base::MockTimeEnvironment env_;
  FakeMdnsSocketFactory factory_;
  std::shared_ptr<FakeMdnsSocketState> socket_;
  MdnsClientImpl client_{env_.GetMockClock(),
                         std::make_unique<base::OneShotTimer>(
                             env_.GetMockTickClock())};
  // The closure made in Start writes here through a pointer, so the fixture must outlive any
  // completion still to run.
  bool completed_ = false;
};

// Both answers come from the cache inside Start; the completion still runs
// on a later task.
TEST_F(HostResolverMdnsTaskTest, CachedAnswersCompleteOnALaterTask) {
  // Nobody has asked for these records yet; the delivery only fills the cache.
  Receive(std::move(
      MdnsPacketBuilder()
          .Add("host.local", kA, MdnsPacketBuilder::A("192.0.2.1"))
          .Add("host.local", kAaaa, MdnsPacketBuilder::A("2001:db8::1"))));
  HostResolverMdnsTask task(&client_, "host.local",
                            {DnsQueryType::A, DnsQueryType::AAAA});
  Start(task);
  // After the A answer the AAAA query is not done, so nothing happens. The AAAA answer then
  // completes the task, but Start is still running and the closure is posted.
  EXPECT_FALSE(completed_);
  // With both answers in the cache, no query needs to go out.
  EXPECT_TRUE(socket_->sent.empty());
  env_.RunUntilIdle();
  EXPECT_TRUE(completed_);
  EXPECT_EQ((std::vector<std::string>{"A 192.0.2.1:0", "AAAA [2001:db8::1]:0"}),
            Describe(task.GetResults()));
}

// Only A is answered on the network: the task ends when the AAAA
// transaction gives up after 3 seconds, with both outcomes. HTTPS is not
// asked over mDNS at all.
TEST_F(HostResolverMdnsTaskTest, UnansweredQueryEndsAfterItsTimeout) {
  HostResolverMdnsTask task(
      &client_, "host.local",
      {DnsQueryType::A, DnsQueryType::AAAA, DnsQueryType::HTTPS});
  Start(task);
  // A comes before AAAA because the task's constructor fixes that order, not because of the set
  // passed in.
  EXPECT_EQ((std::vector<uint16_t>{kA, kAaaa}), SentTypes());
  // This finishes the A query, but the task goes on waiting for AAAA.
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"))));
  // Stops one microsecond short of the timeout, so the next step shows that the task ends at
  // exactly 3 seconds.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(3) -
                     base::TimeDelta::FromMicroseconds(1));
  EXPECT_FALSE(completed_);
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  EXPECT_TRUE(completed_);
  // The timeout is stored as a missing name and not as a hard error, which is why the A address is
  // still reported beside it.
  EXPECT_EQ((std::vector<std::string>{"A 192.0.2.1:0", "AAAA error -105"}),
            Describe(task.GetResults()));
}

// A name without a label form ends the whole task: the results then hold
// only the first ERR_FAILED, and the completion is posted.
TEST_F(HostResolverMdnsTaskTest, UnsendableNameFailsTheTask) {
  // The two dots leave an empty label, which a DNS name cannot carry in its middle, so the
  // transaction for A fails to start.
  HostResolverMdnsTask task(&client_, "a..local",
                            {DnsQueryType::A, DnsQueryType::TXT});
  Start(task);
  EXPECT_FALSE(completed_);
  env_.RunUntilIdle();
  EXPECT_TRUE(completed_);
  // The failed start cancels both queries, and each then holds ERR_FAILED. GetResults returns only
  // the first, which is A; TXT is never started.
  EXPECT_EQ(std::vector<std::string>{"A error -2"},
            Describe(task.GetResults()));
}

// A destroyed task hears nothing more.
TEST_F(HostResolverMdnsTaskTest, DestroyedTaskDropsItsCompletion) {
  // Having the answer in the cache makes the task complete inside Start, so a posted completion is
  // pending when the task is destroyed.
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.1"))));
  auto task = std::make_unique<HostResolverMdnsTask>(
      &client_, "host.local", DnsQueryTypeSet{DnsQueryType::A});
  Start(*task);
  task.reset();
  // Runs the posted call too, which finds its weak handle dead and leaves completed_ false.
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_FALSE(completed_);
}

// One answer of each type, as the task turns it into a result.
TEST_F(HostResolverMdnsTaskTest, AnswerShapes) {
  // Each case pairs a resolver query type with its DNS type number (33 is SRV, 12 is PTR, 16 is
  // TXT), the record data to deliver and the expected text. The SRV record without a target has a
  // port, yet it must still come out as an error.
  const struct {
    DnsQueryType type;
    uint16_t qtype;
    std::vector<uint8_t> rdata;
    std::string expected;
  } kCases[] = {
      {DnsQueryType::SRV, 33, MdnsPacketBuilder::Srv(8080, "box.local"),
       "SRV box.local:8080"},
      {DnsQueryType::SRV, 33, MdnsPacketBuilder::Srv(8080, ""),
       "SRV error -105"},
      {DnsQueryType::PTR, 12, MdnsPacketBuilder::Name("box._svc.local"),
       "PTR box._svc.local:0"},
      {DnsQueryType::TXT, 16, MdnsPacketBuilder::Txt({"a=1", "b"}),
       "TXT a=1,b"},
  };
  // The records go through the client's own parser and cache, so ParseResult sees them as it would
  // in a real answer.
  for (const auto& c : kCases) {
    MdnsPacketBuilder packet;
    packet.Add("host.local", c.qtype, c.rdata);
    socket_->Deliver(packet.Build());
    std::vector<const ParsedRecord*> records;
    client_.core()->QueryCache(c.qtype, "host.local", &records);
    // Both SRV cases use the same name and type, so the second record has to replace the first in
    // the cache for this count to stay 1.
    ASSERT_EQ(1u, records.size()) << c.expected;
    EXPECT_EQ(c.expected,
              Describe(*HostResolverMdnsTask::ParseResult(
                  OK, "host.local", c.type, records.front())));
  }
  // The wire cannot carry a TXT record without strings, but the result
  // must not be a data result that carries nothing.
  ParsedRecord empty_txt("host.local", 16, 1, 120,
                         std::make_unique<TxtRecordRdata>(),
                         base::WallTime::UnixEpoch());
  EXPECT_EQ("TXT error -105",
            Describe(*HostResolverMdnsTask::ParseResult(
                OK, "host.local", DnsQueryType::TXT, &empty_txt)));
}

// Writes every report as one line of text into a single list, so reports from several listeners
// can be checked together with their order.
class RecordingResolverDelegate : public MdnsListener::Delegate {
 public:
  void OnAddressUpdate(MdnsListener::UpdateType update, DnsQueryType,
                       IPEndPoint address) override {
    events.push_back(Kind(update) + " " + address.ToString());
  }
  void OnTextUpdate(MdnsListener::UpdateType update, DnsQueryType,
                    std::vector<std::string> text) override {
    events.push_back(Kind(update) + " text " + std::to_string(text.size()));
  }
  void OnHostnameUpdate(MdnsListener::UpdateType update, DnsQueryType,
                        HostAndPort host) override {
    events.push_back(Kind(update) + " " + host.ToString());
  }
  void OnUnhandledUpdate(MdnsListener::UpdateType update,
                         DnsQueryType) override {
    events.push_back(Kind(update) + " unhandled");
  }
  static std::string Kind(MdnsListener::UpdateType update) {
    // Indexed by the enum's numeric value, so the names must stay in the order of the UpdateType
    // values.
    static const char* const kNames[] = {"added", "changed", "removed"};
    return kNames[static_cast<int>(update)];
  }
  std::vector<std::string> events;
};

// A records of a name watched on port 7000 come as endpoints on that port,
// also when they go away; SRV targets keep their own port.
TEST_F(HostResolverMdnsTaskTest, ResolverListenerReportsTypedResults) {
  // Declared before the listeners, which keep a plain pointer to it, so that it is destroyed after
  // them.
  RecordingResolverDelegate delegate;
  HostResolverMdnsListener listener(HostAndPort("host.local", 7000),
                                    DnsQueryType::A);
  // The wrapper is passed as the delegate of the inner listener it then owns, so record updates
  // come back to its OnRecordUpdate.
  listener.set_inner_listener(client_.CreateListener(kA, "host.local",
                                                     &listener));
  ASSERT_EQ(OK, listener.Start(&delegate));
  HostResolverMdnsListener srv_listener(HostAndPort("host.local", 7000),
                                        DnsQueryType::SRV);
  srv_listener.set_inner_listener(
      client_.CreateListener(33, "host.local", &srv_listener));
  ASSERT_EQ(OK, srv_listener.Start(&delegate));

  // Neither record brings a port: the address has none and the SRV record says 0. Both are
  // therefore reported on the watched port 7000.
  Receive(std::move(
      MdnsPacketBuilder()
          .Add("host.local", kA, MdnsPacketBuilder::A("192.0.2.7"))
          .Add("host.local", 33, MdnsPacketBuilder::Srv(0, "box.local"))));
  // A TTL of 0 is the mDNS goodbye. The record is kept for one more second before it is dropped,
  // hence the step in time that follows.
  Receive(std::move(MdnsPacketBuilder().Add(
      "host.local", kA, MdnsPacketBuilder::A("192.0.2.7"), 0)));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ((std::vector<std::string>{"added 192.0.2.7:7000",
                                      "added box.local:7000",
                                      "removed 192.0.2.7:7000"}),
            delegate.events);

  // No inner listener is set here. Start has to return the stored error before it checks for one.
  HostResolverMdnsListener failed(HostAndPort("host.local", 7000),
                                  DnsQueryType::A);
  failed.set_initialization_error(ERR_FAILED);
  EXPECT_EQ(ERR_FAILED, failed.Start(&delegate));
}

}  // namespace
}  // namespace net
