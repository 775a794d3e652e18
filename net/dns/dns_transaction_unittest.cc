// DNS transactions and their UDP and TCP attempts, against a scripted
// server for misbehaviour and dnsmasq for real answers, all on 127.0.0.1.

#include "net/dns/dns_transaction.h"

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/rand_util.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_transaction_test_util.h"
#include "net/dns/resolve_context.h"
#include "net/socket/socket_factory.h"
#include "net/socket/udp_client_socket.h"

namespace net {
namespace {

using test::ReceivedQuery;
using test::ServerAction;

// Query types by their DNS protocol numbers; tests pass them to CreateTransaction as qtype.
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeTXT = 16;
constexpr uint16_t kTypeSRV = 33;

// Waits that tests fix: no wait depends on a clock.
class FixedResolveContext : public ResolveContext {
 public:
  explicit FixedResolveContext(SocketFactory* socket_factory = nullptr)
      : ResolveContext(socket_factory) {}

  // Ignores the server index and the attempt number, so every attempt gets the same period,
  // whatever earlier runs did to the server statistics.
  base::TimeDelta NextClassicFallbackPeriod(size_t, int,
                                            const DnsSession*) override {
    return fallback_period;
  }
  base::TimeDelta NextDohFallbackPeriod(size_t, const DnsSession*) override {
    return fallback_period;
  }
  base::TimeDelta ClassicTransactionTimeout(const DnsSession*) override {
    return timeout;
  }
  base::TimeDelta SecureTransactionTimeout(SecureDnsMode,
                                           const DnsSession*) override {
    return timeout;
  }

  // Max keeps the timers out of a test's way, so its result comes from what the server sends. Zero
  // makes the period or the whole transaction run out at once, which the fallback and timeout
  // tests use.
  base::TimeDelta fallback_period = base::TimeDelta::Max();
  base::TimeDelta timeout = base::TimeDelta::Max();
};

// A UDP socket whose reads wait (up to a bound) until the answer is in, so
// that the attempt reads it at once, in the turn that sent the query.
class AnswerWaitingUdpSocket : public UdpClientSocket {
 public:
  AnswerWaitingUdpSocket(NetLog* net_log, const NetLogSource& source,
                         int* reads_at_once)
      : UdpClientSocket(DatagramBindKind::RandomPort, net_log, source),
        reads_at_once_(reads_at_once) {}

  // Blocks the calling thread in poll until the datagram is there. The base class then finds it
  // waiting and returns its length directly instead of ERR_IO_PENDING. This cannot deadlock with
  // the scripted server, which answers from its own thread. If the poll runs out, the base Read
  // simply takes its usual course.
  int Read(NetBuffer* buf, int buf_len,
           NetCompletionCallback callback) override {
    pollfd p = {socket_for_testing()->socket_fd(), POLLIN, 0};
    poll(&p, 1, 10000);
    const int rv = UdpClientSocket::Read(buf, buf_len, std::move(callback));
    // A pending read or an error is negative and is not counted, so the counter tells a test how
    // many answers really arrived synchronously.
    if (rv > 0) ++*reads_at_once_;
    return rv;
  }

 private:
  // Points at the counter of the factory that made the socket, so the factory must outlive its
  // sockets.
  int* const reads_at_once_;
};

// UDP sockets that read their answers at once; plain TCP sockets.
class AnswerWaitingSocketFactory : public SocketFactory {
 public:
  // The requested bind kind is dropped: the socket's constructor always asks for a random port.
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind, NetLog* net_log, const NetLogSource& source) override {
    return std::make_unique<AnswerWaitingUdpSocket>(net_log, source,
                                                    &udp_reads_at_once);
  }
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList& addresses, SocketPerformanceWatcher* watcher,
      NetworkQualityEstimator* estimator, NetLog* net_log,
      const NetLogSource& source) override {
    return SocketFactory::GetDefault()->CreateTransportStreamSocket(
        addresses, watcher, estimator, net_log, source);
  }

  int udp_reads_at_once = 0;
};

// Holds copies of what the tests check, because the response dies with the transaction when
// Resolve returns. ERR_IO_PENDING in rv means that the callback has not run.
struct Outcome {
  int rv = ERR_IO_PENDING;
  uint16_t answers = 0;
  uint8_t rcode = 0;
};

// Holds one session, context and factory at a time. Configure replaces the session and factory and
// ties the context to the new session; Resolve then runs transactions against them, one after the
// other.
class DnsTransactionTest : public testing::Test {
 protected:
  // Shorter than the scripted server's own limit of 20 seconds, so a stuck transaction is reported
  // while its server is still running.
  static constexpr base::TimeDelta kLimit = base::TimeDelta::FromSeconds(10);

  // Server indexes follow the order of the ports, which the checks on GetServerStats rely on. With
  // a single attempt per server the tests can state exactly which queries must arrive.
  void Configure(std::vector<uint16_t> ports,
                 std::vector<std::string> search = {}) {
    DnsConfig config;
    for (uint16_t port : ports) {
      config.nameservers.emplace_back(IPAddress::IPv4Localhost(), port);
    }
    config.search = std::move(search);
    config.attempts = 1;
    Configure(config);
  }
  void Configure(const DnsConfig& config) {
    session_ = new DnsSession(config, base::BindReusable(&base::RandIntInRange),
                              nullptr);
    // The context must know the new session before a transaction starts; with another session in
    // place the result is ERR_BLOCKED_BY_CLIENT, as StaleSessionIsBlocked shows.
    context_.InvalidateCachesAndPerSessionData(session_.get(), false);
    factory_ = DnsTransactionFactory::CreateFactory(session_.get());
  }

  // Runs one transaction to its end (or the test's limit).
  Outcome Resolve(const std::string& host, uint16_t qtype = kTypeA,
                  bool fast_timeout = false,
                  ResolveContext* context = nullptr) {
    std::unique_ptr<DnsTransaction> transaction = factory_->CreateTransaction(
        host, qtype, SourcedNetLog(), DnsTransactionKind::kClassic,
        SecureDnsMode::kOff, context ? context : &context_, fast_timeout);
    Outcome outcome;
    base::RunLoop loop;
    transaction->Start(base::BindSingleUse(
        [&](int rv, const DnsResponse* response) {
          outcome.rv = rv;
          // An error may come without a response; the counts then keep their zeros.
          if (response) {
            outcome.answers = static_cast<uint16_t>(response->answer_count());
            outcome.rcode = response->rcode();
          }
          loop.Quit();
        }));
    // The loop has not run yet, so a changed rv could only come from a callback made inside Start.
    EXPECT_EQ(outcome.rv, ERR_IO_PENDING) << "the result came inside Start";
    // If no result comes, this ends the loop with rv still ERR_IO_PENDING, and the check below
    // fails instead of the test hanging.
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), kLimit);
    loop.Run();
    EXPECT_NE(outcome.rv, ERR_IO_PENDING) << "no result within the limit";
    return outcome;
  }

  // Declared first and so destroyed last: the factory, session and context go while the thread
  // still has its task executor.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  FixedResolveContext context_;
  DnsSessionRef session_;
  std::unique_ptr<DnsTransactionFactory> factory_;
};

// The server answers NXDOMAIN to everything, so a transaction walks its whole candidate list and
// the server's log shows that list in order. A name with at least ndots dots is tried bare first:
// "a.b" has one dot, so it leads with ndots 1 but comes after "a.b.a.example" with ndots 2. "host"
// has none and is never sent bare. A trailing dot switches the search list off.
TEST_F(DnsTransactionTest, SearchListCandidates) {
  struct Case {
    const char* host;
    std::vector<std::string> search;
    int ndots;
    bool append_to_multi_label_name;
    std::vector<std::string> expected;
  } const kCases[] = {
      {"host", {"a.example", "b.example"}, 1, true,
       {"host.a.example", "host.b.example"}},
      {"db.host", {"a.example", "b.example"}, 1, true,
       {"db.host", "db.host.a.example", "db.host.b.example"}},
      {"db.host.", {"a.example"}, 1, true, {"db.host"}},
      {"a.b", {"a.example"}, 1, false, {"a.b"}},
      {"a.b", {"a.example"}, 2, true, {"a.b.a.example", "a.b"}},
      // The empty suffix repeats a name already added.
      {"a.b", {"", "c.example"}, 1, true, {"a.b", "a.b.c.example"}},
      // Upper-case letters pass the check and go out as written.
      {"Host", {"A.example"}, 1, true, {"Host.A.example"}},
      {"Db.Host.", {"a.example"}, 1, true, {"Db.Host"}},
  };
  for (const Case& c : kCases) {
    // A new server for each case, so that its log holds this case's names only.
    test::ScriptedDnsServer server(
        [](const ReceivedQuery&) { return ServerAction::kNxdomain; });
    DnsConfig config;
    config.nameservers = {IPEndPoint(IPAddress::IPv4Localhost(), server.port())};
    config.search = c.search;
    config.ndots = c.ndots;
    config.append_to_multi_label_name = c.append_to_multi_label_name;
    config.attempts = 1;
    Configure(config);
    EXPECT_EQ(Resolve(c.host).rv, ERR_NAME_NOT_RESOLVED) << c.host;
    std::vector<std::string> names;
    // A set drops duplicates, so it is as large as the list of names only if no id was used twice.
    std::set<uint16_t> ids;
    for (const ReceivedQuery& q : server.queries()) {
      names.push_back(q.qname);
      ids.insert(q.id);
    }
    EXPECT_EQ(names, c.expected) << c.host;
    EXPECT_EQ(ids.size(), names.size()) << "every candidate takes a new id";
  }
}

TEST_F(DnsTransactionTest, InvalidNames) {
  Configure({53});
  EXPECT_EQ(Resolve("bad..name").rv, ERR_INVALID_ARGUMENT);
  // Checked in lower case, but still checked: the last label starts with "_".
  EXPECT_EQ(Resolve("Bad._Last").rv, ERR_INVALID_ARGUMENT);
  DnsConfig config;
  config.nameservers = {IPEndPoint(IPAddress::IPv4Localhost(), 53)};
  // One label of 250 characters, while DNS allows 63 in a label and 255 bytes in a whole name, so
  // "host" plus this suffix cannot be encoded. With no candidate left the error differs from that
  // of a malformed host name.
  config.search = {std::string(250, 'x')};
  Configure(config);
  // The only suffix makes the name too long and the bare name has no dot.
  EXPECT_EQ(Resolve("host").rv, ERR_DNS_SEARCH_EMPTY);
}

// Each case scripts the answers per transport and then checks both the result and the exact
// sequence of queries, so an extra retry fails the test even if the result is right.
TEST_F(DnsTransactionTest, ServerBehaviour) {
  struct Case {
    const char* name;
    std::vector<ServerAction> udp;  // Per UDP query, in order.
    std::vector<ServerAction> tcp;
    int expected_rv;
    std::vector<bool> expected_transports;  // true: TCP.
  } const kCases[] = {
      {"answer", {ServerAction::kAnswer}, {}, OK, {false}},
      {"truncated, then TCP", {ServerAction::kTruncated}, {ServerAction::kAnswer},
       OK, {false, true}},
      {"truncated over TCP too", {ServerAction::kTruncated},
       {ServerAction::kTruncated}, ERR_UNEXPECTED, {false, true}},
      {"TCP length 0", {ServerAction::kTruncated}, {ServerAction::kZeroLength},
       ERR_DNS_MALFORMED_RESPONSE, {false, true}},
      {"wrong id", {ServerAction::kWrongId}, {}, ERR_DNS_MALFORMED_RESPONSE,
       {false}},
  };
  for (const Case& c : kCases) {
    // Declared before the server because its thread changes them through the script; the server's
    // destructor joins that thread before they go.
    size_t udp_seen = 0, tcp_seen = 0;
    test::ScriptedDnsServer server([&](const ReceivedQuery& q) {
      const auto& script = q.over_tcp ? c.tcp : c.udp;
      size_t& seen = q.over_tcp ? tcp_seen : udp_seen;
      // Past the end of its script the server stays silent, but the query is already logged by
      // then and shows up in the transports compared below.
      return seen < script.size() ? script[seen++] : ServerAction::kSilent;
    });
    Configure({server.port()});
    // The trailing dot leaves a single candidate, so a second query can only be a retry of the
    // same name.
    const Outcome outcome = Resolve("host.a.example.");
    EXPECT_EQ(outcome.rv, c.expected_rv) << c.name;
    std::vector<bool> transports;
    std::set<uint16_t> ids;
    for (const ReceivedQuery& q : server.queries()) {
      transports.push_back(q.over_tcp);
      ids.insert(q.id);
    }
    EXPECT_EQ(transports, c.expected_transports) << c.name;
    EXPECT_EQ(ids.size(), transports.size()) << c.name << ": a retry has a new id";
    if (c.expected_rv == OK) {
      EXPECT_EQ(outcome.answers, 1u) << c.name;
    }
  }
}

// A truncated UDP answer read in the same turn as its query leaves no
// fallback period behind; the TCP retry must still get one, even when the
// transaction gives up as soon as nothing else can be tried.
TEST_F(DnsTransactionTest, TruncatedAnswerReadAtOnceIsRetriedOverTcp) {
  constexpr int kRuns = 20;
  test::ScriptedDnsServer server([](const ReceivedQuery& q) {
    // 1999 records of 16 bytes after a 12-byte header and a 15-byte question make 32011 bytes,
    // which still fits the two-byte length prefix of TCP.
    return q.over_tcp ? ServerAction::kManyAnswers : ServerAction::kTruncated;
  });
  Configure({server.port()});
  // Declared before the context that points to it, so it is destroyed after that context.
  AnswerWaitingSocketFactory sockets;
  FixedResolveContext context(&sockets);
  // Configure prepared only the fixture's context; this one needs the session too, or its
  // transactions would be blocked.
  context.InvalidateCachesAndPerSessionData(session_.get(), false);
  for (int run = 0; run < kRuns; ++run) {
    const Outcome outcome =
        Resolve("many.test.", kTypeA, /*fast_timeout=*/true, &context);
    EXPECT_EQ(outcome.rv, OK) << "run " << run;
    EXPECT_EQ(outcome.answers, test::kManyAnswerCount) << "run " << run;
  }
  // Guards the premise of the test: if an answer were read later, the runs could succeed without
  // meeting the case at all.
  EXPECT_EQ(sockets.udp_reads_at_once, kRuns)
      << "every UDP answer must be read in the turn of its query";
  std::vector<bool> transports;
  for (const ReceivedQuery& q : server.queries()) transports.push_back(q.over_tcp);
  std::vector<bool> expected;
  // Each run ends before the next begins, so the log must alternate strictly: 20 pairs of UDP,
  // then TCP.
  for (int run = 0; run < kRuns; ++run) expected.insert(expected.end(), {false, true});
  EXPECT_EQ(transports, expected);
  EXPECT_EQ(context.GetServerStats(0, false).last_failure_count, 0)
      << "no failure may be charged to the answering server";
}

TEST_F(DnsTransactionTest, SilentFirstServerFallsBackToTheSecond) {
  test::ScriptedDnsServer silent(
      [](const ReceivedQuery&) { return ServerAction::kSilent; });
  test::ScriptedDnsServer answering(
      [](const ReceivedQuery&) { return ServerAction::kAnswer; });
  Configure({silent.port(), answering.port()});
  // The second server is tried without waiting for the first. The overall timeout stays at Max, so
  // the transaction can still wait for the second server's answer.
  context_.fallback_period = base::TimeDelta();
  EXPECT_EQ(Resolve("host.a.example.").rv, OK);
  // The transaction can finish before the silent server's thread has read its datagram, so wait
  // before counting. The answering server needs no wait, since it logs a query before it replies.
  EXPECT_TRUE(silent.WaitForQueries(1));
  EXPECT_EQ(silent.queries().size(), 1u);
  EXPECT_EQ(answering.queries().size(), 1u);
  // The slow server was counted as failing, the answering one not.
  EXPECT_EQ(context_.GetServerStats(0, false).last_failure_count, 1);
  EXPECT_EQ(context_.GetServerStats(1, false).last_failure_count, 0);
}

TEST_F(DnsTransactionTest, TimesOut) {
  test::ScriptedDnsServer silent(
      [](const ReceivedQuery&) { return ServerAction::kSilent; });
  Configure({silent.port()});
  // Both waits are zero, so the test reaches the timeout without real delay, and the error must be
  // the same with and without fast_timeout.
  context_.fallback_period = base::TimeDelta();
  context_.timeout = base::TimeDelta();
  EXPECT_EQ(Resolve("host.a.example.").rv, ERR_DNS_TIMED_OUT);
  EXPECT_EQ(Resolve("host.a.example.", kTypeA, /*fast_timeout=*/true).rv,
            ERR_DNS_TIMED_OUT);
}

TEST_F(DnsTransactionTest, StaleSessionIsBlocked) {
  Configure({53});
  // The factory's session stays as it was, but the context no longer belongs to it, so the
  // transaction must be refused.
  context_.InvalidateCachesAndPerSessionData(nullptr, false);
  EXPECT_EQ(Resolve("host.a.example.").rv, ERR_BLOCKED_BY_CLIENT);
}

TEST_F(DnsTransactionTest, LowEntropyGoesOverTcp) {
  test::ScriptedDnsServer server(
      [](const ReceivedQuery&) { return ServerAction::kAnswer; });
  Configure({server.port()});
  // After this error the tracker counts UDP as low on entropy. The single logged query shows that
  // the transaction went straight to TCP without trying UDP first.
  session_->udp_tracker()->RecordConnectionError(ERR_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Resolve("host.a.example.").rv, OK);
  ASSERT_EQ(server.queries().size(), 1u);
  EXPECT_TRUE(server.queries()[0].over_tcp);
}

TEST_F(DnsTransactionTest, DestroyedBeforeThePostedResult) {
  Configure({53});
  bool ran = false;
  {
    std::unique_ptr<DnsTransaction> transaction = factory_->CreateTransaction(
        "bad..name", kTypeA, SourcedNetLog(), DnsTransactionKind::kClassic,
        SecureDnsMode::kOff, &context_, false);
    transaction->Start(
        base::BindSingleUse([&](int, const DnsResponse*) { ran = true; }));
  }
  // Runs whatever was posted; a callback that outlived its transaction would set the flag here.
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(ran);
}

TEST_F(DnsTransactionTest, AgainstDnsmasq) {
  // --local makes dnsmasq answer for both domains from these records alone, so a name it lacks
  // gets NXDOMAIN and the search moves on.
  test::DnsmasqPeer dnsmasq({"--local=/b.example/", "--local=/a.example/",
                             "--host-record=host.a.example,192.0.2.7",
                             "--cname=alias.a.example,host.a.example",
                             "--srv-host=_x._tcp.a.example,host.a.example,80",
                             "--txt-record=txt.a.example,hello"});
  // Stops the test here, because port() holds a number even when dnsmasq did not start.
  ASSERT_TRUE(dnsmasq.started());
  Configure({dnsmasq.port()}, {"b.example", "a.example"});
  struct Case {
    const char* host;
    uint16_t qtype;
    int rv;
    uint16_t answers;
  } const kCases[] = {
      // "host.b.example" does not exist; the next candidate does.
      {"host", kTypeA, OK, 1},
      {"alias.a.example", kTypeA, OK, 2},
      {"_x._tcp.a.example", kTypeSRV, OK, 1},
      {"txt", kTypeTXT, OK, 1},
      {"missing", kTypeA, ERR_NAME_NOT_RESOLVED, 0},
  };
  // "alias.a.example" gives two answers, the CNAME and the A record it leads to. "txt" misses in
  // b.example and is found in a.example, while "missing" fails in both and ends with the NXDOMAIN
  // error.
  for (const Case& c : kCases) {
    const Outcome outcome = Resolve(c.host, c.qtype);
    EXPECT_EQ(outcome.rv, c.rv) << c.host;
    EXPECT_EQ(outcome.answers, c.answers) << c.host;
  }
}

}  // namespace
}  // namespace net
