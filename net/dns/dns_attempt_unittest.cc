// The UDP and TCP attempts on their own: a real UDP socket against the
// scripted loopback server, and a scripted stream socket for the framing.

#include "net/dns/dns_attempt.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_transaction_test_util.h"
#include "net/dns/dns_udp_tracker.h"
#include "net/log/net_log_source.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/stream_socket.h"
#include "net/socket/udp_client_socket.h"

namespace net {
namespace {

// Builds a query for record type 1 (A). With the default padding it is just header and question, a
// size the framing test relies on.
std::unique_ptr<DnsQuery> MakeQuery(uint16_t id, const char* name,
                                    PaddingStrategy padding = PaddingStrategy::NONE) {
  std::optional<std::vector<uint8_t>> qname = DottedToDnsName(name, true);
  EXPECT_TRUE(qname);
  return std::make_unique<DnsQuery>(id, *qname, 1, nullptr, padding);
}

// A connected stream whose reads hand out scripted chunks, each completing
// later; writes complete at once and are kept.
class ScriptedStreamSocket : public StreamSocket {
 public:
  explicit ScriptedStreamSocket(std::deque<std::vector<uint8_t>> chunks)
      : chunks_(std::move(chunks)) {}

  // Serves at most one chunk per call. A 2-byte read from a larger chunk takes its first two bytes
  // and leaves the rest at the front for the next read.
  int Read(NetBuffer* buf, int buf_len, NetCompletionCallback callback) override {
    // Stays 0 when the script has run out, which the attempt takes as the peer closing the stream.
    int n = 0;
    if (!chunks_.empty()) {
      std::vector<uint8_t>& chunk = chunks_.front();
      n = std::min(buf_len, static_cast<int>(chunk.size()));
      for (int i = 0; i < n; ++i) buf->bytes()[i] = chunk[i];
      chunk.erase(chunk.begin(), chunk.begin() + n);
      if (chunk.empty()) chunks_.pop_front();
    }
    // Completing from a posted task makes each read take the attempt's pending path through
    // OnIOComplete.
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(std::move(callback), n));
    return ERR_IO_PENDING;
  }
  // Takes the whole buffer at once, so these tests do not reach the attempt's handling of partial
  // writes.
  int Write(NetBuffer* buf, int buf_len, NetCompletionCallback,
            const TrafficAnnotation&) override {
    written_.insert(written_.end(), buf->bytes(), buf->bytes() + buf_len);
    return buf_len;
  }
  int SetReceiveBufferSize(int32_t) override { return OK; }
  int SetSendBufferSize(int32_t) override { return OK; }
  // Succeeds without waiting, so Start runs straight into the loop and returns only at the first
  // read.
  int Connect(NetCompletionCallback) override { return OK; }
  void Disconnect() override {}
  bool IsConnected() const override { return true; }
  bool IsConnectedAndNoData() const override { return chunks_.empty(); }
  int GetPeerAddress(IPEndPoint*) const override { return ERR_FAILED; }
  int GetLocalAddress(IPEndPoint*) const override { return ERR_FAILED; }
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  bool WasUsed() const override { return true; }
  int NegotiatedProtocol() const override { return 0; }
  bool GetTlsInfo(SSLInfo*) override { return false; }
  int64_t TotalReceivedBytes() const override { return 0; }
  void ApplyTag(const SocketTag&) override {}

  const std::vector<uint8_t>& written() const { return written_; }

 private:
  std::deque<std::vector<uint8_t>> chunks_;
  std::vector<uint8_t> written_;
  SourcedNetLog net_log_;
};

class DnsAttemptTest : public testing::Test {
 protected:
  // Gives the final result whether Start finishes at once or the callback delivers it later.
  int Run(DnsAttempt& attempt) {
    test::TestCompletionCallback callback;
    return callback.GetResult(attempt.Start(callback.callback()));
  }

  // Runs the posted reads of the scripted stream and the I/O of the real UDP sockets.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
};

// Puts the two-byte big-endian length in front of a message: 261 bytes get the prefix 0x01, 0x05.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> out(message.size() + 2);
  out[0] = static_cast<uint8_t>(message.size() >> 8);
  out[1] = static_cast<uint8_t>(message.size());
  std::copy(message.begin(), message.end(), out.begin() + 2);
  return out;
}

// Copies the bytes out, so they can be compared after the query object has moved on.
std::vector<uint8_t> QueryBytes(const DnsQuery& query) {
  const auto span = query.io_buffer()->span();
  return std::vector<uint8_t>(span.begin(), span.end());
}

// Fifty records take at least 11 bytes each, 550 in total, more than the buffer used without OPT.
// The answer can only be read whole if the attempt notices the OPT record and picks the larger
// buffer.
TEST_F(DnsAttemptTest, UdpReadsTheAdvertisedPayloadWithOpt) {
  test::ScriptedDnsServer server(
      [](const test::ReceivedQuery&) { return test::ServerAction::kLargeAnswer; });
  DnsUdpTracker tracker;
  // Padding writes an OPT record that advertises 4096 bytes.
  DnsUdpAttempt attempt(
      0,
      std::make_unique<UdpClientSocket>(DatagramBindKind::RandomPort, nullptr,
                                        NetLogSource()),
      IPEndPoint(IPAddress::IPv4Localhost(), server.port()),
      MakeQuery(9, "host.a.example", PaddingStrategy::BLOCK_LENGTH_128),
      &tracker);
  ASSERT_EQ(Run(attempt), OK);
  ASSERT_TRUE(attempt.GetResponse());
  EXPECT_EQ(attempt.GetResponse()->answer_count(), 50u);
  DnsRecordParser parser = attempt.GetResponse()->Parser();
  DnsResourceRecord record;
  int records = 0;
  while (parser.ReadRecord(&record)) ++records;
  // Reading the records one by one shows that they all arrived, where the count above comes from
  // the header alone.
  EXPECT_EQ(records, 50);
}

TEST_F(DnsAttemptTest, UdpConnectFailureIsARefusal) {
  // A restricted port fails the connect; the attempt reports a refusal.
  DnsUdpTracker tracker;
  DnsUdpAttempt attempt(
      0,
      std::make_unique<UdpClientSocket>(DatagramBindKind::RandomPort, nullptr,
                                        NetLogSource()),
      IPEndPoint(IPAddress::IPv4Localhost(), 0), MakeQuery(9, "a.example"),
      &tracker);
  EXPECT_EQ(Run(attempt), ERR_CONNECTION_REFUSED);
  // The attempt ends before a read buffer exists, so there is no response to return.
  EXPECT_FALSE(attempt.GetResponse());
}

// A UDP socket whose connect fails with a chosen error.
class FailingConnectUdpSocket : public UdpClientSocket {
 public:
  explicit FailingConnectUdpSocket(int error)
      : UdpClientSocket(DatagramBindKind::RandomPort, nullptr, NetLogSource()),
        error_(error) {}
  // Fails without waiting, so Start returns the final result itself and the callback is not used.
  int ConnectAsync(const IPEndPoint&, NetCompletionCallback) override {
    return error_;
  }

 private:
  const int error_;
};

// Whatever the connect error, the transaction sees a refusal; only running
// out of sockets marks the session's ports as guessable.
TEST_F(DnsAttemptTest, UdpConnectErrorsReachTheTracker) {
  const std::pair<int, bool> kCases[] = {{ERR_INSUFFICIENT_RESOURCES, true},
                                         {ERR_ADDRESS_UNREACHABLE, false},
                                         {ERR_ACCESS_DENIED, false}};
  for (auto [error, low_entropy] : kCases) {
    // A fresh tracker for each case, so that the resource error of the first one cannot carry over
    // to the others.
    DnsUdpTracker tracker;
    DnsUdpAttempt attempt(0, std::make_unique<FailingConnectUdpSocket>(error),
                          IPEndPoint(IPAddress::IPv4Localhost(), 53),
                          MakeQuery(9, "a.example"), &tracker);
    EXPECT_EQ(Run(attempt), ERR_CONNECTION_REFUSED) << error;
    EXPECT_EQ(tracker.low_entropy(), low_entropy) << error;
    // The failing connect step sets no next state, which leaves the attempt idle.
    EXPECT_FALSE(attempt.IsPending());
  }
}

// The verdicts of a UDP answer, against the scripted loopback server.
TEST_F(DnsAttemptTest, UdpAnswerVerdicts) {
  const std::pair<test::ServerAction, int> kCases[] = {
      {test::ServerAction::kAnswer, OK},
      {test::ServerAction::kNxdomain, ERR_NAME_NOT_RESOLVED},
      {test::ServerAction::kTruncated, ERR_DNS_SERVER_REQUIRES_TCP},
      {test::ServerAction::kWrongId, ERR_DNS_MALFORMED_RESPONSE},
  };
  for (auto [action, rv] : kCases) {
    // The init-capture gives the handler its own copy of the structured binding.
    test::ScriptedDnsServer server(
        [action = action](const test::ReceivedQuery&) { return action; });
    DnsUdpTracker tracker;
    DnsUdpAttempt attempt(
        0,
        std::make_unique<UdpClientSocket>(DatagramBindKind::RandomPort, nullptr,
                                          NetLogSource()),
        IPEndPoint(IPAddress::IPv4Localhost(), server.port()),
        MakeQuery(9, "host.a.example"), &tracker);
    EXPECT_EQ(Run(attempt), rv) << static_cast<int>(action);
    // NXDOMAIN and truncated replies parse, so the response stays available beside the error; a
    // reply with the wrong id does not parse and yields null.
    EXPECT_EQ(attempt.GetResponse() != nullptr,
              rv != ERR_DNS_MALFORMED_RESPONSE)
        << static_cast<int>(action);
  }
}

// An answer carrying another id still reaches the tracker with both ids:
// eight of them, matching no query sent, mark the session's ids as guessed.
TEST_F(DnsAttemptTest, UdpWrongIdsReachTheTracker) {
  test::ScriptedDnsServer server(
      [](const test::ReceivedQuery&) { return test::ServerAction::kWrongId; });
  // Shared by all eight attempts, because the mismatches have to add up in one tracker.
  DnsUdpTracker tracker;
  for (uint16_t i = 0; i < 8; ++i) {
    // Checked before each attempt, so the last pass proves that seven mismatches are not yet
    // enough.
    EXPECT_FALSE(tracker.low_entropy()) << i;
    // Ids 100 apart: the answer's id (the query's plus one) was never sent.
    DnsUdpAttempt attempt(
        0,
        std::make_unique<UdpClientSocket>(DatagramBindKind::RandomPort, nullptr,
                                          NetLogSource()),
        IPEndPoint(IPAddress::IPv4Localhost(), server.port()),
        MakeQuery(static_cast<uint16_t>(100 * (i + 1)), "host.a.example"),
        &tracker);
    // The wrong id makes the parse fail, yet the tracker has to be told about it; the check after
    // the loop depends on that.
    EXPECT_EQ(Run(attempt), ERR_DNS_MALFORMED_RESPONSE);
  }
  EXPECT_TRUE(tracker.low_entropy());
}

// The response parameters of the event log: counts with a response, the
// socket's source always, the bytes only when everything is captured.
TEST_F(DnsAttemptTest, ResponseParamsForTheEventLog) {
  test::ScriptedDnsServer server(
      [](const test::ReceivedQuery&) { return test::ServerAction::kAnswer; });
  DnsUdpTracker tracker;
  DnsUdpAttempt answered(
      0,
      std::make_unique<UdpClientSocket>(DatagramBindKind::RandomPort, nullptr,
                                        NetLogSource()),
      IPEndPoint(IPAddress::IPv4Localhost(), server.port()),
      MakeQuery(9, "host.a.example"), &tracker);
  ASSERT_EQ(Run(answered), OK);
  // The same finished attempt is logged in each mode, so any difference in the output comes from
  // the mode alone.
  for (NetLogCaptureMode mode :
       {NetLogCaptureMode::kDefault, NetLogCaptureMode::kIncludeSensitive,
        NetLogCaptureMode::kEverything}) {
    const base::DictValue params = answered.NetLogResponseParams(mode);
    EXPECT_EQ(base::DictFindInt(params, "rcode"), 0);
    EXPECT_EQ(base::DictFindInt(params, "answer_count"), 1);
    EXPECT_EQ(base::DictFindInt(params, "additional_answer_count"), 0);
    EXPECT_TRUE(base::DictFindDict(params, "source_dependency"));
    EXPECT_EQ(base::DictFind(params, "response_buffer") != nullptr,
              mode == NetLogCaptureMode::kEverything);
  }

  // This attempt never gets a response: the counts must be absent, while the socket's source is
  // still there.
  DnsUdpAttempt refused(0,
                        std::make_unique<FailingConnectUdpSocket>(ERR_FAILED),
                        IPEndPoint(IPAddress::IPv4Localhost(), 53),
                        MakeQuery(9, "a.example"), &tracker);
  ASSERT_EQ(Run(refused), ERR_CONNECTION_REFUSED);
  const base::DictValue params =
      refused.NetLogResponseParams(NetLogCaptureMode::kDefault);
  EXPECT_FALSE(base::DictFind(params, "rcode"));
  EXPECT_TRUE(base::DictFindDict(params, "source_dependency"));
}

// Feeds the TCP attempt replies cut at awkward places and checks the result, the bytes written and
// the idle state at the end. The query for host.a.example is 12 + 16 + 4 = 32 bytes long, so an
// announced length of 12 is too short for a reply.
TEST_F(DnsAttemptTest, TcpFraming) {
  std::unique_ptr<DnsQuery> query = MakeQuery(7, "host.a.example");
  const std::vector<uint8_t> answer =
      test::BuildResponse(QueryBytes(*query), test::ServerAction::kAnswer);
  const std::vector<uint8_t> truncated =
      test::BuildResponse(QueryBytes(*query), test::ServerAction::kTruncated);
  const std::vector<uint8_t> framed = Framed(answer);
  struct Case {
    const char* name;
    // What successive reads deliver. When the chunks run out, the stream looks closed.
    std::deque<std::vector<uint8_t>> chunks;
    int rv;
  } const kCases[] = {
      {"whole", {framed}, OK},
      {"length split in two",
       {{framed[0]}, {framed[1]}, std::vector<uint8_t>(framed.begin() + 2, framed.end())},
       OK},
      {"body in pieces",
       {std::vector<uint8_t>(framed.begin(), framed.begin() + 20),
        std::vector<uint8_t>(framed.begin() + 20, framed.end())},
       OK},
      {"length 0", {{0, 0}}, ERR_DNS_MALFORMED_RESPONSE},
      {"length below the query", {{0, 12}}, ERR_DNS_MALFORMED_RESPONSE},
      {"closed after the length", {{framed[0], framed[1]}}, ERR_CONNECTION_CLOSED},
      {"closed at once", {}, ERR_CONNECTION_CLOSED},
      {"truncated over TCP", {Framed(truncated)}, ERR_UNEXPECTED},
  };
  for (const Case& c : kCases) {
    auto socket = std::make_unique<ScriptedStreamSocket>(c.chunks);
    // Kept to inspect the written bytes after ownership moves to the attempt; valid as long as the
    // attempt lives, here to the end of the iteration.
    ScriptedStreamSocket* raw = socket.get();
    // The attempt takes its query over, so each case gets a clone. The id is kept because the
    // prepared answers were built from the original query.
    DnsTcpAttempt attempt(0, std::move(socket),
                          query->CloneWithNewId(query->id()));
    EXPECT_EQ(Run(attempt), c.rv) << c.name;
    // A truncated answer is still a parsed one, so it stays readable although the result is an
    // error.
    EXPECT_EQ(attempt.GetResponse() != nullptr,
              c.rv == OK || c.rv == ERR_UNEXPECTED)
        << c.name;
    // The query goes out behind its big-endian length.
    EXPECT_EQ(raw->written(), Framed(QueryBytes(*query))) << c.name;
    EXPECT_FALSE(attempt.IsPending());
  }

  // A query over 255 bytes: both length bytes matter.
  const std::string label(60, 'x');
  // Four labels of 60 characters, each with its length byte, and the closing zero byte encode to 4
  // * 61 + 1 = 245 bytes.
  const std::string long_name = label + "." + label + "." + label + "." + label;
  std::unique_ptr<DnsQuery> padded = MakeQuery(7, long_name.c_str());
  // Header, encoded name, then type and class: 261 bytes, just past what one length byte can
  // express.
  ASSERT_EQ(padded->io_buffer()->size(), 12 + 245 + 4);
  auto socket = std::make_unique<ScriptedStreamSocket>(
      std::deque<std::vector<uint8_t>>{{0, 0}});
  ScriptedStreamSocket* raw = socket.get();
  DnsTcpAttempt attempt(0, std::move(socket), std::move(padded));
  // The scripted reply announces length 0, which ends the attempt after the query has been written
  // in full.
  EXPECT_EQ(Run(attempt), ERR_DNS_MALFORMED_RESPONSE);
  // The 261 bytes of the query and the 2-byte prefix. An ASSERT, because the next lines index into
  // the vector.
  ASSERT_EQ(raw->written().size(), 263u);
  EXPECT_EQ(raw->written()[0], 0x01);
  EXPECT_EQ(raw->written()[1], 0x05);
}

TEST(RcodeToNetErrorTest, Mapping) {
  // 6 and 15 stand for the codes without an error of their own, 15 being the largest that fits the
  // header's 4-bit field. Zero is left out because the function aborts on it.
  const std::pair<uint8_t, int> kCases[] = {
      {1, ERR_DNS_FORMAT_ERROR}, {2, ERR_DNS_SERVER_FAILURE},
      {3, ERR_NAME_NOT_RESOLVED}, {4, ERR_DNS_NOT_IMPLEMENTED},
      {5, ERR_DNS_REFUSED}, {6, ERR_DNS_OTHER_FAILURE},
      {15, ERR_DNS_OTHER_FAILURE}};
  for (auto [rcode, error] : kCases) EXPECT_EQ(RcodeToNetError(rcode), error);
}

}  // namespace
}  // namespace net
