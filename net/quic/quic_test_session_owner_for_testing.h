// The session pool's stand-in for the tests and the fuzzer: it owns the
// session, counts what the session tells it and makes the sockets and
// writers a migration asks for.

#ifndef NET_QUIC_QUIC_TEST_SESSION_OWNER_FOR_TESTING_H_
#define NET_QUIC_QUIC_TEST_SESSION_OWNER_FOR_TESTING_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_fake_library_for_testing.h"

namespace net::test {

// Owns the session as the pool does and counts what it is told.
class TestQuicSessionOwner : public QuicClientSessionOwner {
 public:
  void OnSessionGoingAway(QuicClientSession*) override { ++going_away; }
  void OnSessionClosed(QuicClientSession*) override {
    ++closed;
    // What the connection was closed with outlives it here.
    closes = static_cast<FakeQuicConnection*>(session->connection())->closes();
    session.reset();
  }
  void OnSessionBlackholed(QuicClientSession*) override { ++blackholed; }
  void OnOriginFrame(QuicClientSession*) override { ++origin_frames; }
  void SetQuicWorkedOnCurrentNetwork(bool worked) override {
    quic_worked = worked;
  }
  std::set<std::string> GetDnsAliasesForSessionKey(
      const QuicSessionKey&) const override {
    return {"alias.test"};
  }
  bool RequireConfirmationForAllStreams() const override {
    return require_confirmation_for_all;
  }
  NetworkHandle PickAlternateNetwork(NetworkHandle network) override {
    for (NetworkHandle candidate : networks)
      if (candidate != network) return candidate;
    return kInvalidNetworkHandle;
  }
  std::unique_ptr<DatagramClientSocket> CreateSocket(
      const SourcedNetLog& net_log) override {
    socket_sources.push_back(net_log.source().id);
    ++sockets_created;
    return std::make_unique<FakeDatagramClientSocket>(
        kInvalidNetworkHandle, static_cast<uint16_t>(40000 + sockets_created));
  }
  // Completes from a posted task, as a real connect may.
  void ConnectAndConfigureSocket(NetCompletionCallback callback,
                                 DatagramClientSocket* socket,
                                 const IPEndPoint& peer,
                                 NetworkHandle network) override {
    // The fake answers with its configured result, whatever the socket says.
    static_cast<void>(socket->ConnectOnNetwork(network, peer));
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(std::move(callback), connect_result));
  }
  [[nodiscard]] int ConfigureSocket(DatagramClientSocket* socket,
                                    const IPEndPoint& peer,
                                    NetworkHandle network) override {
    // The fake answers with its configured result, whatever the socket says.
    static_cast<void>(socket->ConnectOnNetwork(network, peer));
    return connect_result;
  }
  std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) override {
    auto writer = std::make_unique<FakeQuicPacketWriter>();
    writer->AddSocket(socket);
    writers.push_back(writer.get());
    return writer;
  }

  std::unique_ptr<QuicClientSession> session;
  int going_away = 0;
  int closed = 0;
  int blackholed = 0;
  int origin_frames = 0;
  bool quic_worked = false;
  bool require_confirmation_for_all = false;
  // The connected networks, in the platform's order.
  std::vector<NetworkHandle> networks;
  int sockets_created = 0;
  // The net-log source id each socket was made for.
  std::vector<uint32_t> socket_sources;
  int connect_result = OK;
  std::vector<FakeQuicConnection::Close> closes;
  // Every writer made, in order; owned by the session's paths, so valid
  // only while those live.
  std::vector<FakeQuicPacketWriter*> writers;
};

// Every result a callback gets, in order.
struct Results {
  NetCompletionCallback Callback() {
    return base::BindSingleUse([this](int rv) { values.push_back(rv); });
  }
  std::vector<int> values;
};

inline url::SchemeHostPortTuple TestDestination() {
  return url::SchemeHostPortTuple("https", "example.test", 443,
                                  url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

}  // namespace net::test

#endif  // NET_QUIC_QUIC_TEST_SESSION_OWNER_FOR_TESTING_H_
