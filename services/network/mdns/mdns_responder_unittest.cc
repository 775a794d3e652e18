#include "services/network/mdns/mdns_responder.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/mdns_test_util.h"
#include "net/socket/socket_test_support.h"

namespace network {
namespace {

using net::test::RunFor;
using Bytes = std::vector<uint8_t>;

template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(2));
}

void Settle() {
  for (int i = 0; i < 5; ++i) RunFor(base::TimeDelta::FromMilliseconds(2));
}

class MockClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ = now_ + delta; }

 private:
  base::MonotonicTime now_ = base::MonotonicNow();
};

class CountingNames : public MdnsNameGenerator {
 public:
  std::string NewName() override { return "n" + std::to_string(++count_); }

 private:
  int count_ = 0;
};

net::IPAddress Address(const std::string& literal) {
  net::IPAddress address;
  EXPECT_TRUE(net::ParseIPAddressLiteral(literal, &address)) << literal;
  return address;
}

Bytes Wire(const std::string& dotted) {
  return *net::DottedToDnsName(dotted, false);
}

// Header of a response with the given section counts.
Bytes Header(uint8_t answers, uint8_t additional) {
  return {0, 0, 0x84, 0, 0, 0, 0, answers, 0, 0, 0, additional};
}

void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// A record with an uncompressed owner name.
Bytes Record(const std::string& name, uint16_t type, uint16_t klass,
             uint32_t ttl, const Bytes& rdata) {
  Bytes out = Wire(name);
  Append(out, {uint8_t(type >> 8), uint8_t(type), uint8_t(klass >> 8),
               uint8_t(klass), uint8_t(ttl >> 24), uint8_t(ttl >> 16),
               uint8_t(ttl >> 8), uint8_t(ttl), uint8_t(rdata.size() >> 8),
               uint8_t(rdata.size())});
  Append(out, rdata);
  return out;
}

// A query with one question of class IN.
Bytes Query(const std::string& name, uint16_t qtype) {
  Bytes out = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  Append(out, Wire(name));
  Append(out, {uint8_t(qtype >> 8), uint8_t(qtype), 0, 1});
  return out;
}

// The answers, additional records and goodbyes byte for byte: owner names
// in full, NSEC data pointing back at the record's own owner.
TEST(MdnsPacketTest, ResponsesAreWrittenByteForByte) {
  const net::IPAddress v4 = Address("192.0.2.1");
  const net::IPAddress v6 = Address("2001:db8::1");
  const std::string a = "a.local";    // wire size 9
  const std::string b = "bb.local";   // wire size 10

  Bytes announce = Header(2, 2);
  Append(announce, Record(a, 1, 0x8001, 120, {192, 0, 2, 1}));  // at 12
  Append(announce, Record(b, 28, 0x8001, 120,
                          {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 1}));  // at 12 + 23 = 35
  const size_t first_nsec = 12 + 23 + 36;
  Append(announce, Record(a, 47, 0x8001, 120,
                          {uint8_t(0xC0), uint8_t(first_nsec), 0, 1, 0x40}));
  const size_t second_nsec = first_nsec + 9 + 10 + 5;
  Append(announce, Record(b, 47, 0x8001, 120,
                          {uint8_t(0xC0), uint8_t(second_nsec), 0, 4, 0, 0, 0,
                           8}));
  EXPECT_EQ(*BuildAddressResponse({{a, v4}, {b, v6}},
                                  base::TimeDelta::FromSeconds(120)),
            announce);

  Bytes goodbye = Header(1, 0);
  Append(goodbye, Record(a, 1, 0x8001, 0, {192, 0, 2, 1}));
  EXPECT_EQ(*BuildAddressResponse({{a, v4}}, base::TimeDelta()), goodbye);

  Bytes negative = Header(1, 1);
  Append(negative, Record(b, 47, 0x8001, 120, {0xC0, 0x0C, 0, 4, 0, 0, 0, 8}));
  Append(negative, Record(b, 28, 0x8001, 120,
                          {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 1}));
  EXPECT_EQ(*BuildNegativeResponse({{b, v6}}), negative);
}

// The name list: one line per name in order, then "txtvers=1"; lines stop
// before the TXT budget runs out.
TEST(MdnsPacketTest, NameListHoldsNumberedLinesWithinItsBudget) {
  Bytes txt;
  for (const std::string line : {"name0=a.local", "name1=b.local"}) {
    txt.push_back(uint8_t(line.size()));
    Append(txt, Bytes(line.begin(), line.end()));
  }
  Append(txt, {9, 't', 'x', 't', 'v', 'e', 'r', 's', '=', '1'});
  Bytes list = Header(1, 0);
  Append(list, Record(kMdnsNameGeneratorServiceInstanceName, 16, 1, 120, txt));
  EXPECT_EQ(*BuildNameListResponse({"a.local", "b.local"},
                                   base::TimeDelta::FromSeconds(120)),
            list);

  // 60 names of 42 bytes give lines of about 50 bytes: only the first 24
  // fit into 1234 bytes.
  std::set<std::string> many;
  for (int i = 0; i < 60; ++i) {
    std::string name = MdnsNameGenerator().NewName() + ".local";
    ASSERT_EQ(name.size(), 42u);
    many.insert(name);
  }
  const MdnsPacket packet =
      BuildNameListResponse(many, base::TimeDelta::FromSeconds(120));
  const size_t header_and_owner = 12 + 49 + 10;
  ASSERT_GT(packet->size(), header_and_owner);
  const size_t rdata = packet->size() - header_and_owner;
  EXPECT_LT(rdata, 1234u + 10u);
  EXPECT_GT(rdata, 1234u - 60u);
}

class MdnsResponderTest : public testing::Test {
 protected:
  MdnsResponderTest() { lumo::test::UseCoreThunks(); }

  // `failing_first_reads` lists the sockets (by index) whose first read
  // fails at once with ERR_FAILED.
  void MakeManager(int sockets, std::set<int> failing_first_reads = {}) {
    auto factory = std::make_unique<net::FakeMdnsSocketFactory>();
    factory_ = factory.get();
    for (int i = 0; i < sockets; ++i) {
      states_.push_back(factory_->AddSocket());
      if (failing_first_reads.count(i)) {
        states_.back()->ready.push_back({{}, net::ERR_FAILED, {}});
      }
    }
    manager_ = std::make_unique<MdnsResponderManager>(
        std::move(factory), &clock_,
        base::BindReusable(
            [](base::TimeDelta* fixed, base::TimeDelta, base::TimeDelta) {
              return *fixed;
            },
            &random_),
        std::make_unique<CountingNames>());
  }

  // A responder on a pipe; false when the manager closed it.
  std::unique_ptr<lumom::MdnsResponderRemote> Connect(bool* closed) {
    lumo::ScopedHandle service_end, client_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    manager_->AddResponder(lumo::PendingReceiverHandle(std::move(service_end)));
    auto remote = std::make_unique<lumom::MdnsResponderRemote>(
        std::move(client_end), base::GetCurrentSequencedTaskRunner());
    remote->client()->set_connection_error_handler(
        base::BindSingleUse([](bool* out) { *out = true; }, closed));
    return remote;
  }

  std::pair<std::string, bool> Create(lumom::MdnsResponderRemote& remote,
                                      const Bytes& address) {
    std::optional<std::pair<std::string, bool>> reply;
    remote->CreateNameForAddress(
        lumom::IPAddressRecord{address},
        base::BindSingleUse(
            [](std::optional<std::pair<std::string, bool>>* out,
               const std::string& name, bool scheduled) {
              *out = std::make_pair(name, scheduled);
            },
            &reply));
    RunUntil([&] { return reply.has_value(); });
    EXPECT_TRUE(reply);
    return reply.value_or(std::make_pair(std::string(), false));
  }

  std::pair<bool, bool> Remove(lumom::MdnsResponderRemote& remote,
                               const Bytes& address) {
    std::optional<std::pair<bool, bool>> reply;
    remote->RemoveNameForAddress(
        lumom::IPAddressRecord{address},
        base::BindSingleUse(
            [](std::optional<std::pair<bool, bool>>* out, bool removed,
               bool goodbye) { *out = std::make_pair(removed, goodbye); },
            &reply));
    RunUntil([&] { return reply.has_value(); });
    EXPECT_TRUE(reply);
    return reply.value_or(std::make_pair(true, true));
  }

  // Moves the clock and runs the dispatch timer of socket `id`.
  void AdvanceAndFire(base::TimeDelta delta, uint16_t id = 1) {
    clock_.Advance(delta);
    base::OneShotTimer* timer =
        manager_->socket_handler_for_testing(id)->scheduler()
            ->dispatch_timer_for_testing();
    if (timer->IsRunning()) timer->FireNow();
  }

  MdnsSendScheduler* Scheduler(uint16_t id = 1) {
    return manager_->socket_handler_for_testing(id)->scheduler();
  }

  std::shared_ptr<MdnsSendOptions> Option(MdnsSendOptions::SendKind kind,
                                          std::set<std::string> names = {}) {
    auto option = std::make_shared<MdnsSendOptions>();
    option->kind = kind;
    option->names_for_rate_limit = std::move(names);
    return option;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  MockClock clock_;
  base::TimeDelta random_ = base::TimeDelta::FromMilliseconds(50);
  net::FakeMdnsSocketFactory* factory_ = nullptr;
  std::vector<std::shared_ptr<net::FakeMdnsSocketState>> states_;
  std::unique_ptr<MdnsResponderManager> manager_;
};

// No socket: start failed; a responder asked for now has its pipe closed;
// a second later, with a socket, the next request starts the manager.
TEST_F(MdnsResponderTest, AFailedStartIsRetriedAfterASecond) {
  MakeManager(0);
  EXPECT_EQ(manager_->start_state(),
            MdnsResponderManager::StartState::kStartFailed);
  bool closed = false;
  auto remote = Connect(&closed);
  RunUntil([&] { return closed; });
  EXPECT_TRUE(closed);

  states_.push_back(factory_->AddSocket());
  clock_.Advance(base::TimeDelta::FromMilliseconds(999));
  manager_->Start();
  EXPECT_EQ(manager_->start_state(),
            MdnsResponderManager::StartState::kStartFailed);
  clock_.Advance(base::TimeDelta::FromMilliseconds(1));
  bool second_closed = false;
  auto second = Connect(&second_closed);
  EXPECT_EQ(manager_->start_state(), MdnsResponderManager::StartState::kStarted);
  EXPECT_EQ(Create(*second, {10, 0, 0, 1}).first, "n1.local");
  EXPECT_FALSE(second_closed);
}

// One address asked for twice keeps one name and one pair of
// announcements, the second a second after the first and a later name's
// a second after that; two removals give the name up with a goodbye.
TEST_F(MdnsResponderTest, NamesAreAnnouncedOncePerSecondAndCounted) {
  MakeManager(1);
  bool closed = false;
  auto remote = Connect(&closed);
  EXPECT_EQ(Create(*remote, {10, 0, 0, 1}), std::make_pair(std::string("n1.local"), true));
  EXPECT_EQ(Create(*remote, {10, 0, 0, 1}), std::make_pair(std::string("n1.local"), false));
  const Bytes announcement = *BuildAddressResponse(
      {{"n1.local", Address("10.0.0.1")}}, base::TimeDelta::FromSeconds(120));
  ASSERT_EQ(states_[0]->sent.size(), 1u);
  EXPECT_EQ(states_[0]->sent[0].first, announcement);
  EXPECT_EQ(states_[0]->sent[0].second.ToString(), "224.0.0.251:5353");

  EXPECT_EQ(Create(*remote, {10, 0, 0, 2}).first, "n2.local");
  AdvanceAndFire(base::TimeDelta::FromMilliseconds(999));
  EXPECT_EQ(states_[0]->sent.size(), 1u);
  AdvanceAndFire(base::TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(states_[0]->sent.size(), 2u);
  EXPECT_EQ(states_[0]->sent[1].first, announcement);
  AdvanceAndFire(base::TimeDelta::FromSeconds(1));
  ASSERT_EQ(states_[0]->sent.size(), 3u);
  EXPECT_NE(states_[0]->sent[2].first, announcement);

  EXPECT_EQ(Remove(*remote, {10, 0, 0, 1}), std::make_pair(false, false));
  EXPECT_EQ(Remove(*remote, {10, 0, 0, 1}), std::make_pair(true, true));
  EXPECT_EQ(Remove(*remote, {10, 0, 0, 9}), std::make_pair(false, false));
  EXPECT_EQ(manager_->generated_names(), std::set<std::string>{"n2.local"});
}

// A name's use count has no small ceiling: past 65,535 creates one removal
// still leaves the name to its other users.
TEST_F(MdnsResponderTest, UseCountsGoPast65535) {
  MakeManager(1);
  bool closed = false;
  auto remote = Connect(&closed);
  constexpr int kUses = 65537;
  int answered = 0;
  for (int i = 0; i < kUses; ++i) {
    (*remote)->CreateNameForAddress(
        lumom::IPAddressRecord{Bytes{10, 0, 0, 1}},
        base::BindSingleUse([](int* count, const std::string&, bool) { ++*count; },
                            &answered));
  }
  RunUntil([&] { return answered == kUses; });
  ASSERT_EQ(answered, kUses);
  EXPECT_EQ(Remove(*remote, {10, 0, 0, 1}), std::make_pair(false, false));
  EXPECT_EQ(manager_->generated_names(), std::set<std::string>{"n1.local"});
}

// Query responses about one name wait a second after each other; one due
// more than ten seconds out is refused; the 101st queued packet is
// refused; a probe response goes at once.
TEST_F(MdnsResponderTest, SchedulerLimitsByNameDelayAndQueueSize) {
  MakeManager(1);
  const MdnsPacket packet = BuildAddressResponse(
      {{"q.local", Address("10.0.0.3")}}, base::TimeDelta::FromSeconds(120));
  using Kind = MdnsSendOptions::SendKind;
  for (int i = 0; i <= 10; ++i) {
    EXPECT_TRUE(manager_->Send(packet, Option(Kind::kQueryResponse, {"q.local"})))
        << i;
  }
  EXPECT_FALSE(manager_->Send(packet, Option(Kind::kQueryResponse, {"q.local"})));
  EXPECT_EQ(states_[0]->sent.size(), 1u);
  AdvanceAndFire(base::TimeDelta::FromMilliseconds(500));
  EXPECT_EQ(states_[0]->sent.size(), 1u);
  AdvanceAndFire(base::TimeDelta::FromMilliseconds(500));
  EXPECT_EQ(states_[0]->sent.size(), 2u);
  EXPECT_TRUE(manager_->Send(packet, Option(Kind::kProbeResponse, {"q.local"})));
  EXPECT_EQ(states_[0]->sent.size(), 3u);

  MakeManager(1);
  states_.back()->send_result = net::ERR_IO_PENDING;
  const auto& state = states_.back();
  for (int i = 0; i < 101; ++i)
    EXPECT_TRUE(manager_->Send(packet, Option(Kind::kProbeResponse))) << i;
  EXPECT_EQ(state->sent.size(), 1u);
  EXPECT_EQ(Scheduler()->queue_size_for_testing(), 100u);
  EXPECT_FALSE(manager_->Send(packet, Option(Kind::kProbeResponse)));
}

// An asynchronously failing goodbye is sent three times and then given
// up; a failing query response is not sent again.
TEST_F(MdnsResponderTest, FailedGoodbyesAreRetriedTwice) {
  MakeManager(1);
  auto& state = states_[0];
  state->send_result = net::ERR_IO_PENDING;
  const MdnsPacket packet = BuildAddressResponse(
      {{"g.local", Address("10.0.0.4")}}, base::TimeDelta());
  ASSERT_TRUE(manager_->Send(packet, Option(MdnsSendOptions::SendKind::kGoodbye)));
  for (size_t sends = 1; sends <= 3; ++sends) {
    ASSERT_EQ(state->sent.size(), sends);
    state->CompleteSend(net::ERR_FAILED);
  }
  EXPECT_EQ(state->sent.size(), 3u);
  EXPECT_EQ(Scheduler()->queue_size_for_testing(), 0u);

  ASSERT_TRUE(manager_->Send(
      packet, Option(MdnsSendOptions::SendKind::kQueryResponse, {"g.local"})));
  ASSERT_EQ(state->sent.size(), 4u);
  state->CompleteSend(net::ERR_FAILED);
  EXPECT_EQ(state->sent.size(), 4u);
  EXPECT_EQ(Scheduler()->queue_size_for_testing(), 0u);
}

// Queries for a held name are answered on their socket: ANY at once with
// the address, A for an IPv6 name with the NSEC answer; names of others
// and broken datagrams are ignored.
TEST_F(MdnsResponderTest, QueriesForHeldNamesAreAnswered) {
  MakeManager(2);
  bool closed = false;
  auto remote = Connect(&closed);
  const Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  ASSERT_EQ(Create(*remote, v6).first, "n1.local");
  states_[0]->sent.clear();
  states_[1]->sent.clear();

  states_[1]->Deliver(Query("n1.local", 255));
  ASSERT_EQ(states_[1]->sent.size(), 1u);
  EXPECT_EQ(states_[1]->sent[0].first,
            *BuildAddressResponse({{"n1.local", Address("2001:db8::2")}},
                                  base::TimeDelta::FromSeconds(120)));
  EXPECT_TRUE(states_[0]->sent.empty());

  states_[1]->Deliver(Query("n1.local", 1));
  ASSERT_EQ(states_[1]->sent.size(), 2u);
  const Bytes& negative = states_[1]->sent[1].first;
  EXPECT_EQ(negative, *BuildNegativeResponse({{"n1.local", Address("2001:db8::2")}}));
  const Bytes nsec_data = {0xC0, 0x0C, 0, 4, 0, 0, 0, 8};
  EXPECT_TRUE(std::search(negative.begin(), negative.end(), nsec_data.begin(),
                          nsec_data.end()) != negative.end());

  states_[1]->Deliver(Query("other.local", 255));
  states_[1]->Deliver({1, 2, 3});
  EXPECT_EQ(states_[1]->sent.size(), 2u);
  EXPECT_TRUE(states_[1]->read_pending());
}

// A response claiming a held name for another address ends the responder
// (its pipe closes and its name is gone); one with exactly the held
// address, or with TTL 0, does not.
TEST_F(MdnsResponderTest, ConflictingAnswersEndTheResponder) {
  MakeManager(1);
  bool closed = false;
  auto remote = Connect(&closed);
  ASSERT_EQ(Create(*remote, {10, 0, 0, 5}).first, "n1.local");

  states_[0]->Deliver(*BuildAddressResponse(
      {{"n1.local", Address("10.0.0.5")}}, base::TimeDelta::FromSeconds(120)));
  states_[0]->Deliver(*BuildAddressResponse(
      {{"n1.local", Address("10.0.0.6")}}, base::TimeDelta()));
  Settle();
  EXPECT_FALSE(closed);
  EXPECT_EQ(manager_->num_responders_for_testing(), 1u);

  Bytes forged = Header(1, 0);
  Append(forged, Record("n1.local", 28, 0x8001, 120,
                        {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
  states_[0]->Deliver(forged);
  RunUntil([&] { return closed; });
  EXPECT_TRUE(closed);
  EXPECT_EQ(manager_->num_responders_for_testing(), 0u);
  EXPECT_TRUE(manager_->generated_names().empty());
}

// A request already waiting on the client's pipe when the responder ends
// (a conflicting answer from the network, an invalid address just before
// it) is never served: no reply, no name, and the pipe closes.
TEST_F(MdnsResponderTest, RequestsWaitingWhenTheResponderEndsAreDropped) {
  MakeManager(1);
  Bytes forged = Header(1, 0);
  Append(forged,
         Record("n1.local", 28, 0x8001, 120,
                {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
  for (bool by_conflict : {true, false}) {
    SCOPED_TRACE(by_conflict ? "conflict" : "invalid address");
    bool closed = false;
    auto remote = Connect(&closed);
    if (by_conflict) {
      ASSERT_EQ(Create(*remote, {10, 0, 0, 5}).first, "n1.local");
    } else {
      // The empty address passes the message checks and reaches the
      // responder, which refuses it.
      (*remote)->CreateNameForAddress(
          lumom::IPAddressRecord{},
          base::BindSingleUse([](const std::string&, bool) {
            ADD_FAILURE() << "an invalid address got a reply";
          }));
    }
    int replies = 0;
    (*remote)->CreateNameForAddress(
        lumom::IPAddressRecord{{10, 0, 0, 7}},
        base::BindSingleUse([](int* count, const std::string&,
                               bool) { ++*count; },
                            &replies));
    // The network's answer arrives before the request is read.
    if (by_conflict) states_[0]->Deliver(forged);
    RunUntil([&] {
      return closed && manager_->num_responders_for_testing() == 0;
    });
    Settle();
    EXPECT_TRUE(closed);
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(manager_->num_responders_for_testing(), 0u);
    EXPECT_TRUE(manager_->generated_names().empty());
  }
}

// With the name listing on, a TXT query for the service is answered after
// the shared-record delay; an A query for it is discarded; an external
// TXT record for the service with the cache-flush bit stops the service
// and drops its pending answer.
TEST_F(MdnsResponderTest, NameListingAnswersUntilAnExternalTxtConflicts) {
  MakeManager(1);
  manager_->EnableNameListingForTesting();
  bool closed = false;
  auto remote = Connect(&closed);
  ASSERT_EQ(Create(*remote, {10, 0, 0, 7}).first, "n1.local");
  AdvanceAndFire(base::TimeDelta::FromSeconds(1));
  ASSERT_EQ(states_[0]->sent.size(), 2u) << "both announcements";
  states_[0]->sent.clear();

  states_[0]->Deliver(Query(kMdnsNameGeneratorServiceInstanceName, 1));
  states_[0]->Deliver(Query(kMdnsNameGeneratorServiceInstanceName, 16));
  EXPECT_TRUE(states_[0]->sent.empty());
  AdvanceAndFire(base::TimeDelta::FromMilliseconds(50));
  ASSERT_EQ(states_[0]->sent.size(), 1u);
  EXPECT_EQ(states_[0]->sent[0].first,
            *BuildNameListResponse({"n1.local"}, base::TimeDelta::FromSeconds(120)));

  AdvanceAndFire(base::TimeDelta::FromSeconds(2));
  states_[0]->Deliver(Query(kMdnsNameGeneratorServiceInstanceName, 16));
  Bytes txt_claim = Header(1, 0);
  Append(txt_claim, Record(kMdnsNameGeneratorServiceInstanceName, 16, 0x8001,
                           120, {3, 'x', '=', '1'}));
  states_[0]->Deliver(txt_claim);
  EXPECT_FALSE(manager_->name_generator_service_enabled());
  AdvanceAndFire(base::TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(states_[0]->sent.size(), 1u);
}

// "MdnsResponderGeneratedNameListing" turns the listing on as the test hook
// does; without either a TXT query for the service goes unanswered.
TEST_F(MdnsResponderTest, TheNameListingFollowsItsSwitch) {
  for (bool listing : {true, false}) {
    SCOPED_TRACE(listing);
    base::ScopedFeatureStateForTesting feature("MdnsResponderGeneratedNameListing",
                                               listing);
    manager_.reset();
    states_.clear();
    MakeManager(1);
    bool closed = false;
    auto remote = Connect(&closed);
    ASSERT_EQ(Create(*remote, {10, 0, 0, 7}).first, "n1.local");
    AdvanceAndFire(base::TimeDelta::FromSeconds(1));
    ASSERT_EQ(states_[0]->sent.size(), 2u) << "both announcements";
    states_[0]->sent.clear();
    states_[0]->Deliver(Query(kMdnsNameGeneratorServiceInstanceName, 16));
    AdvanceAndFire(base::TimeDelta::FromMilliseconds(50));
    if (!listing) {
      EXPECT_TRUE(states_[0]->sent.empty());
      continue;
    }
    ASSERT_EQ(states_[0]->sent.size(), 1u);
    EXPECT_EQ(states_[0]->sent[0].first,
              *BuildNameListResponse({"n1.local"}, base::TimeDelta::FromSeconds(120)));
  }
}

// An address of neither 4 nor 16 bytes ends the responder without a reply:
// 5 bytes fail the message checks, the empty address (which passes them)
// is refused by the responder.
TEST_F(MdnsResponderTest, AnInvalidAddressClosesThePipe) {
  MakeManager(1);
  for (const Bytes& bytes : {Bytes{1, 2, 3, 4, 5}, Bytes{}}) {
    SCOPED_TRACE(bytes.size());
    bool closed = false;
    auto remote = Connect(&closed);
    bool replied = false;
    (*remote)->CreateNameForAddress(
        lumom::IPAddressRecord{bytes},
        base::BindSingleUse(
            [](bool* out, const std::string&, bool) { *out = true; },
            &replied));
    // The client can see the pipe close before the manager has dropped the
    // responder: wait for both.
    RunUntil([&] {
      return closed && manager_->num_responders_for_testing() == 0;
    });
    EXPECT_TRUE(closed);
    EXPECT_FALSE(replied);
    EXPECT_EQ(manager_->num_responders_for_testing(), 0u);
  }
}

// A datagram too big for the buffer is skipped and reading goes on; a read
// error removes the socket, and losing the last one restarts the manager
// with fresh sockets.
TEST_F(MdnsResponderTest, ReadErrorsRemoveSocketsAndTheLastOneRestarts) {
  MakeManager(2);
  ASSERT_EQ(manager_->num_socket_handlers_for_testing(), 2u);
  states_[0]->FailRead(net::ERR_MSG_TOO_BIG);
  EXPECT_TRUE(states_[0]->read_pending());
  EXPECT_EQ(manager_->num_socket_handlers_for_testing(), 2u);

  states_[0]->FailRead(net::ERR_FAILED);
  EXPECT_EQ(manager_->num_socket_handlers_for_testing(), 1u);
  EXPECT_FALSE(manager_->socket_handler_for_testing(1));
  Settle();
  EXPECT_TRUE(states_[0]->destroyed);

  states_[1]->FailRead(net::ERR_FAILED);
  EXPECT_EQ(manager_->start_state(), MdnsResponderManager::StartState::kStarted);
  EXPECT_EQ(manager_->num_socket_handlers_for_testing(), 2u);
  EXPECT_TRUE(manager_->socket_handler_for_testing(1));
  EXPECT_TRUE(manager_->socket_handler_for_testing(2));
}

// A read that fails at once fails the start of its socket: the socket is
// dropped while the manager starts the others, and with none left the
// manager has failed to start (and tries again a second later).
TEST_F(MdnsResponderTest, ASocketWhoseFirstReadFailsAtOnceIsNotStarted) {
  struct Case {
    int sockets;
    std::set<int> failing;
    std::set<uint16_t> started_ids;
  } cases[] = {
      {1, {0}, {}},
      {3, {0}, {2, 3}},
      {3, {1}, {1, 3}},
      {3, {0, 1, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sockets << " sockets, "
                                    << c.failing.size() << " failing");
    states_.clear();
    MakeManager(c.sockets, c.failing);
    EXPECT_EQ(manager_->start_state(),
              c.started_ids.empty()
                  ? MdnsResponderManager::StartState::kStartFailed
                  : MdnsResponderManager::StartState::kStarted);
    EXPECT_EQ(manager_->num_socket_handlers_for_testing(),
              c.started_ids.size());
    for (int i = 0; i < c.sockets; ++i) {
      const uint16_t id = static_cast<uint16_t>(i + 1);
      const bool started = c.started_ids.count(id) > 0;
      EXPECT_EQ(manager_->socket_handler_for_testing(id) != nullptr, started)
          << id;
      EXPECT_EQ(states_[i]->read_pending(), started) << id;
      EXPECT_EQ(states_[i]->destroyed, !started) << id;
    }
    Settle();
    if (!c.started_ids.empty()) continue;
    // The failed reads are spent: a second later the next responder
    // starts the manager on fresh sockets over the same states.
    clock_.Advance(base::TimeDelta::FromSeconds(1));
    bool closed = false;
    auto remote = Connect(&closed);
    EXPECT_EQ(manager_->start_state(),
              MdnsResponderManager::StartState::kStarted);
    EXPECT_EQ(manager_->num_socket_handlers_for_testing(),
              static_cast<size_t>(c.sockets));
    EXPECT_EQ(Create(*remote, {10, 0, 0, 1}).first, "n1.local");
    EXPECT_FALSE(closed);
    remote.reset();
    manager_.reset();
    Settle();
  }
}

// A responder that goes says goodbye for all its names in one packet.
TEST_F(MdnsResponderTest, ALeavingClientsNamesGetOneGoodbye) {
  MakeManager(1);
  bool closed = false;
  auto remote = Connect(&closed);
  ASSERT_EQ(Create(*remote, {10, 0, 0, 8}).first, "n1.local");
  ASSERT_EQ(Create(*remote, {10, 0, 0, 9}).first, "n2.local");
  AdvanceAndFire(base::TimeDelta::FromSeconds(5));
  AdvanceAndFire(base::TimeDelta::FromSeconds(5));
  AdvanceAndFire(base::TimeDelta::FromSeconds(5));
  const size_t before = states_[0]->sent.size();
  EXPECT_EQ(before, 4u);
  remote.reset();
  RunUntil([&] { return manager_->num_responders_for_testing() == 0; });
  AdvanceAndFire(base::TimeDelta::FromSeconds(5));
  ASSERT_EQ(states_[0]->sent.size(), before + 1);
  EXPECT_EQ(states_[0]->sent.back().first,
            *BuildAddressResponse({{"n1.local", Address("10.0.0.8")},
                                   {"n2.local", Address("10.0.0.9")}},
                                  base::TimeDelta()));
  EXPECT_TRUE(manager_->generated_names().empty());
}

}  // namespace
}  // namespace network
