/*
 * Scripts what the UDP probe to a destination returns and which local address it reports, so the
 * resulting order follows from chosen source addresses and not from the machine's routes. A fake
 * factory hands out sockets that read this script and log their connects, a fake map owner
 * supplies prefix lengths and flags, and Record stores what the sort callback delivers. Probes
 * scripted as synchronous finish inside Sort; the others leave a callback in the factory for the
 * test to run. The final test uses real sockets on loopback instead.
 */
#include "net/dns/address_sorter_posix.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/address_map_owner.h"
#include "net/base/net_errors.h"
#include "net/socket/socket_factory.h"
#include "net/socket/udp_client_socket.h"

namespace net {
namespace {

// A malformed literal stops the run with its text in the message, so a typing error in a test
// can't pass as an odd sort result.
IPAddress Ip(std::string_view text) {
  IPAddress address;
  CHECK(ParseIPAddressLiteral(text, &address)) << text;
  return address;
}

IPEndPoint Ep(std::string_view text, uint16_t port = 443) {
  return IPEndPoint(Ip(text), port);
}

// What a probe to one destination does: its connect result (sync or later)
// and the local address the kernel would pick.
struct Probe {
  // A default Probe connects at once but has no local address, so its destination is dropped until
  // a test sets `local`.
  int connect_result = OK;
  bool async = false;
  std::optional<std::string> local;  // none: reading it fails
};

// Holds pointers into the factory that made it, so the factory has to outlive the sorter that owns
// the sockets. The tests get this by declaring the factory first.
class FakeProbeSocket : public UdpClientSocket {
 public:
  FakeProbeSocket(std::map<IPAddress, Probe>* probes,
                  std::vector<IPEndPoint>* connected,
                  std::vector<NetCompletionCallback>* pending)
      : UdpClientSocket(DatagramBindKind::DefaultBind, nullptr, NetLogSource()),
        probes_(probes),
        connected_(connected),
        pending_(pending) {}

  int ConnectAsync(const IPEndPoint& address,
                   NetCompletionCallback callback) override {
    // Logged before the result is looked up, so connects that fail are recorded too.
    connected_->push_back(address);
    // The lookup ignores the port, and an unscripted address gets a default Probe. The copy lets
    // GetLocalAddress answer later for the destination this socket connected to.
    probe_ = (*probes_)[address.address()];
    if (!probe_.async) return probe_.connect_result;
    const int result = probe_.connect_result;
    // The scripted result is bound in now, and the int given to Run is ignored. Running the stored
    // callback with 0 therefore still delivers ERR_ADDRESS_UNREACHABLE if the script says so.
    pending_->push_back(base::BindSingleUse(
        [](NetCompletionCallback done, int result, int) {
          std::move(done).Run(result);
        },
        std::move(callback), result));
    return ERR_IO_PENDING;
  }

  int GetLocalAddress(IPEndPoint* address) const override {
    // Stands for a connect that succeeded but whose source address can't be read.
    if (!probe_.local) return ERR_ADDRESS_INVALID;
    *address = IPEndPoint(Ip(*probe_.local), 50000);
    return OK;
  }

 private:
  std::map<IPAddress, Probe>* const probes_;
  std::vector<IPEndPoint>* const connected_;
  std::vector<NetCompletionCallback>* const pending_;
  Probe probe_;
};

class FakeProbeFactory : public SocketFactory {
 public:
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind bind_kind, NetLog*, const NetLogSource&) override {
    EXPECT_EQ(bind_kind, DatagramBindKind::DefaultBind);
    return std::make_unique<FakeProbeSocket>(&probes, &connected, &pending);
  }
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList&, SocketPerformanceWatcher*, NetworkQualityEstimator*,
      NetLog*, const NetLogSource&) override {
    return nullptr;
  }

  // Keyed by address alone: an endpoint given with port 0 and its probe at port 80 share one
  // entry.
  std::map<IPAddress, Probe> probes;
  std::vector<IPEndPoint> connected;
  // Filled in connect order by asynchronous probes, so a test picks a probe by its index.
  std::vector<NetCompletionCallback> pending;
};

class FakeAddressMapOwner : public AddressMapOwner {
 public:
  // Returns a copy, so a later Add doesn't reach a map that was already handed out.
  AddressMap GetAddressMap() const override { return map; }
  OnlineLinks GetOnlineLinks() const override { return {}; }
  AddressTrackerLinux* GetAddressTracker() override { return nullptr; }
  AddressMapCacheLinux* GetAddressMapCache() override { return nullptr; }

  // The tests add addresses before they build the sorter and don't call OnIPAddressChanged, so the
  // sorter has to pick up the map without that notification.
  void Add(std::string_view address, uint8_t prefix_length, uint8_t flags = 0) {
    const IPAddress ip = Ip(address);
    map[ip] = InterfaceAddressRecord{
        static_cast<uint8_t>(ip.IsIPv4() ? AF_INET : AF_INET6), prefix_length,
        flags, 0, 1};
  }

  AddressMap map;
};

// `done` tells a callback that hasn't run from one that reported success with an empty list.
struct SortResult {
  bool done = false;
  bool success = false;
  std::vector<IPEndPoint> sorted;
};

// Binds a bare pointer, so `result` must live until the callback has run or been dropped.
AddressSorter::CallbackType Record(SortResult* result) {
  return base::BindSingleUse(
      [](SortResult* result, bool success, std::vector<IPEndPoint> sorted) {
        result->done = true;
        result->success = success;
        result->sorted = std::move(sorted);
      },
      result);
}

// Sockets look up the thread's runner when they are made.
class AddressSorterPosixTest : public testing::Test {
 protected:
  base::MockTimeEnvironment env_;
};

TEST(AddressSorterPosixTablesTest, PolicyValuesAndScopes) {
  using S = AddressSorterPosix;
  EXPECT_EQ(S::LookupPolicyValue(S::PrecedenceTable(), Ip("192.0.2.1")), 35u);
  EXPECT_EQ(S::LookupPolicyValue(S::LabelTable(), Ip("192.0.2.1")), 4u);
  EXPECT_EQ(S::LookupPolicyValue(S::PrecedenceTable(), Ip("::1")), 50u);
  EXPECT_EQ(S::LookupPolicyValue(S::LabelTable(), Ip("::1")), 0u);
  // 2001::1 falls under 2001::/32 and gets 5, while 2001:db8::1 differs in the second group,
  // misses that prefix and falls through to the default of 40. This pair fails if a shorter prefix
  // is matched first.
  EXPECT_EQ(S::LookupPolicyValue(S::PrecedenceTable(), Ip("2001::1")), 5u);
  EXPECT_EQ(S::LookupPolicyValue(S::PrecedenceTable(), Ip("2001:db8::1")), 40u);
  EXPECT_EQ(S::LookupPolicyValue(S::LabelTable(), Ip("2002::1")), 2u);
  EXPECT_EQ(S::LookupPolicyValue(S::LabelTable(), Ip("fd00::1")), 13u);
  EXPECT_EQ(S::LookupPolicyValue(S::PrecedenceTable(), Ip("2400:cb00::1")), 40u);
  EXPECT_EQ(S::ComputeScope(Ip("::1")), 2);
  EXPECT_EQ(S::ComputeScope(Ip("127.0.0.1")), 2);
  EXPECT_EQ(S::ComputeScope(Ip("169.254.1.1")), 2);
  // Private IPv4 addresses count as global; only loopback and 169.254 addresses are link-local
  // here.
  EXPECT_EQ(S::ComputeScope(Ip("10.0.0.1")), 14);
  EXPECT_EQ(S::ComputeScope(Ip("fe80::1")), 2);
  EXPECT_EQ(S::ComputeScope(Ip("fec0::1")), 5);
  // A multicast address carries its scope in the low four bits of its second byte: ff05 gives 5.
  EXPECT_EQ(S::ComputeScope(Ip("ff05::1")), 5);
  EXPECT_EQ(S::ComputeScope(Ip("2400:cb00::1")), 14);
}

// Each case puts two destinations in the order a later rule (or the input)
// would keep, and the rule under test must swap them.
TEST_F(AddressSorterPosixTest, EachRuleDecidesInItsTurn) {
  // `first_in` and `second_in` are the destinations in input order, and each source is the local
  // address its probe reports. An address left out of `interfaces` has prefix length 0 and no
  // flags.
  struct Case {
    const char* rule;
    const char* first_in;
    const char* first_source;
    const char* second_in;
    const char* second_source;
    // Interface addresses: text, prefix length, flags.
    std::vector<std::tuple<const char*, uint8_t, uint8_t>> interfaces;
    bool swapped;
  };
  // Flag 0x20 marks a deprecated address and 0x10 a home address, as in Linux. In the
  // common-prefix case 2400:cb00::1 and 2400:aaaa::5 share 17 bits, while 2400:cb00::2 and
  // 2400:cb00::5 share 125, capped at the interface's 64, so the second wins by 64 to 17. With no
  // interface entries both are capped at 0 and tie. In the family case the caps are 8 and 24,
  // which would swap the pair if IPv4-mapped and plain IPv4 were compared.
  const Case kCases[] = {
      {"matching scope beats precedence", "2400:cb00::1", "fe80::5",
       "198.51.100.1", "198.51.100.5", {}, true},
      {"deprecated source loses", "2400:cb00::1", "2400:cb00::5",
       "2400:cb00::2", "2400:cb00::6", {{"2400:cb00::5", 64, 0x20}}, true},
      {"home address wins", "2400:cb00::1", "2400:cb00::5", "2400:cb00::2",
       "2400:cb00::6", {{"2400:cb00::6", 64, 0x10}}, true},
      {"matching label beats precedence", "2400:cb00::1", "198.51.100.5",
       "198.51.100.1", "198.51.100.5", {}, true},
      {"higher precedence wins", "2001::1", "2001::5", "2400:cb00::1",
       "2400:cb00::5", {}, true},
      {"smaller scope wins", "2400:cb00::1", "2400:cb00::5", "fe80::1",
       "fe80::5", {}, true},
      {"longer common prefix wins", "2400:cb00::1", "2400:aaaa::5",
       "2400:cb00::2", "2400:cb00::5",
       {{"2400:aaaa::5", 64, 0}, {"2400:cb00::5", 64, 0}}, true},
      {"no prefix lengths: input order", "2400:cb00::1", "2400:aaaa::5",
       "2400:cb00::2", "2400:cb00::5", {}, false},
      // Without the family test the second's longer prefix would decide.
      {"families differ at the tie: input order", "::ffff:192.0.2.1",
       "::ffff:192.0.2.5", "198.51.100.1", "198.51.100.5",
       {{"::ffff:192.0.2.5", 8, 0}, {"198.51.100.5", 24, 0}}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rule);
    FakeProbeFactory factory;
    FakeAddressMapOwner interfaces;
    for (const auto& [address, prefix, flags] : c.interfaces) {
      interfaces.Add(address, prefix, flags);
    }
    // Only `local` is set, so both probes connect at once and the result can be checked as soon as
    // Sort returns.
    factory.probes[Ip(c.first_in)].local = c.first_source;
    factory.probes[Ip(c.second_in)].local = c.second_source;
    AddressSorterPosix sorter(&factory, &interfaces);
    SortResult result;
    sorter.Sort({Ep(c.first_in), Ep(c.second_in)}, Record(&result));
    ASSERT_TRUE(result.done);
    EXPECT_TRUE(result.success);
    const std::vector<IPEndPoint> expected =
        c.swapped ? std::vector<IPEndPoint>{Ep(c.second_in), Ep(c.first_in)}
                  : std::vector<IPEndPoint>{Ep(c.first_in), Ep(c.second_in)};
    EXPECT_EQ(result.sorted, expected);
  }
}

TEST_F(AddressSorterPosixTest, UnusableDestinationsAreDroppedAndPortZeroProbedAt80) {
  FakeProbeFactory factory;
  FakeAddressMapOwner interfaces;
  // A local address is scripted here as well, so it is the failed connect alone that drops this
  // destination.
  factory.probes[Ip("192.0.2.1")] = {ERR_ADDRESS_UNREACHABLE, false, "192.0.2.9"};
  factory.probes[Ip("192.0.2.2")] = {OK, false, std::nullopt};
  factory.probes[Ip("192.0.2.3")] = {OK, false, "192.0.2.9"};
  AddressSorterPosix sorter(&factory, &interfaces);
  SortResult result;
  sorter.Sort({Ep("192.0.2.1"), Ep("192.0.2.2"), Ep("192.0.2.3", 0)},
              Record(&result));
  ASSERT_TRUE(result.done);
  EXPECT_TRUE(result.success);
  // The caller gets its endpoint back with port 0; port 80 is used for the probe only.
  EXPECT_EQ(result.sorted, std::vector<IPEndPoint>{Ep("192.0.2.3", 0)});
  EXPECT_EQ(factory.connected.back(), Ep("192.0.2.3", 80));

  // Losing the last destination is still a success, with an empty list.
  SortResult none;
  sorter.Sort({Ep("192.0.2.1")}, Record(&none));
  ASSERT_TRUE(none.done);
  EXPECT_TRUE(none.success);
  EXPECT_TRUE(none.sorted.empty());

  SortResult empty;
  sorter.Sort({}, Record(&empty));
  ASSERT_TRUE(empty.done);
  EXPECT_TRUE(empty.success);
  EXPECT_TRUE(empty.sorted.empty());
}

// Two requests overlap on one sorter. Indexes 0 and 1 in `pending` belong to the first request and
// index 2 to the second.
TEST_F(AddressSorterPosixTest, PendingRequestsFinishWithTheirOwnEndpoints) {
  FakeProbeFactory factory;
  FakeAddressMapOwner interfaces;
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
    factory.probes[Ip(address)] = {OK, true, "192.0.2.9"};
  }
  AddressSorterPosix sorter(&factory, &interfaces);
  SortResult first;
  SortResult second;
  sorter.Sort({Ep("192.0.2.1"), Ep("192.0.2.2")}, Record(&first));
  sorter.Sort({Ep("192.0.2.3")}, Record(&second));
  ASSERT_EQ(factory.pending.size(), 3u);
  EXPECT_FALSE(first.done);
  // The later request finishes first, which shows that completion is tracked per request and not
  // in the order of the Sort calls.
  std::move(factory.pending[2]).Run(0);
  ASSERT_TRUE(second.done);
  EXPECT_EQ(second.sorted, std::vector<IPEndPoint>{Ep("192.0.2.3")});
  std::move(factory.pending[0]).Run(0);
  // One of the first request's two probes is still out, so its callback must wait.
  EXPECT_FALSE(first.done);
  std::move(factory.pending[1]).Run(0);
  ASSERT_TRUE(first.done);
  // Both destinations have the same source and no prefix length, so they tie and keep their input
  // order.
  EXPECT_EQ(first.sorted,
            (std::vector<IPEndPoint>{Ep("192.0.2.1"), Ep("192.0.2.2")}));
}

TEST_F(AddressSorterPosixTest, DestroyingTheSorterDropsPendingCallbacks) {
  FakeProbeFactory factory;
  FakeAddressMapOwner interfaces;
  factory.probes[Ip("192.0.2.1")] = {OK, true, "192.0.2.9"};
  SortResult result;
  {
    // Leaving this scope destroys the sorter while its probe is pending; teardown must not itself
    // report a result to the caller.
    AddressSorterPosix sorter(&factory, &interfaces);
    sorter.Sort({Ep("192.0.2.1")}, Record(&result));
  }
  // The probe's callback went with its socket; nothing is left to run it.
  EXPECT_FALSE(result.done);
}

// No map owner is passed, so the sorter asks the network change service for one.
TEST_F(AddressSorterPosixTest, RealProbesOverLoopback) {
  AddressSorterPosix sorter(SocketFactory::GetDefault());
  SortResult result;
  sorter.Sort({Ep("127.0.0.1", 0), Ep("::1", 0)}, Record(&result));
  // Real UDP connects finish at once.
  ASSERT_TRUE(result.done);
  EXPECT_TRUE(result.success);
  // ::1 has the higher precedence when the machine has IPv6 loopback.
  if (result.sorted.size() == 2) {
    // Scope and label match for both destinations, so precedence decides: 50 for ::1 against 35
    // for 127.0.0.1.
    EXPECT_EQ(result.sorted,
              (std::vector<IPEndPoint>{Ep("::1", 0), Ep("127.0.0.1", 0)}));
  } else {
    // Without IPv6 loopback the probe to ::1 fails, and that destination is left out.
    EXPECT_EQ(result.sorted, std::vector<IPEndPoint>{Ep("127.0.0.1", 0)});
  }
}

}  // namespace
}  // namespace net
