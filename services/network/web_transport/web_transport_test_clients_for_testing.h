// Clients of the WebTransport endpoint that record what it tells them:
// the handshake's outcome and the session's datagrams, stream events and
// close.

#ifndef SERVICES_NETWORK_WEB_TRANSPORT_WEB_TRANSPORT_TEST_CLIENTS_FOR_TESTING_H_
#define SERVICES_NETWORK_WEB_TRANSPORT_WEB_TRANSPORT_TEST_CLIENTS_FOR_TESTING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/network/web_transport/web_transport.h"

namespace network {

// Copies the arguments of each callback into public fields, so a test can run its loop and then
// look at what arrived. The handshake recorder takes over the two pipe handles of a successful
// handshake; a test can bind them, with the other recorder as the implementation behind the client
// end. Single fields hold the latest report, while datagrams and stream events pile up in order of
// arrival. Nothing is cleared between reports, so a reused object still shows earlier results.
class RecordingHandshakeClient : public lumom::WebTransportHandshakeClient {
 public:
  void ConnectingTo(const lumom::IPEndPointRecord& address) override {
    server_address = address;
  }
  void HandshakeSucceeded(lumo::PendingRemoteHandle transport,
                          lumo::PendingReceiverHandle client,
                          const lumom::ResponseHeadersRecord& headers,
                          const std::optional<std::string>& protocol,
                          const lumom::WebTransportStats& stats) override {
    this->transport = std::move(transport);
    this->client = std::move(client);
    // Copied by range, so a NUL byte inside the raw headers does not cut the string short.
    response_headers = std::string(headers.raw_headers.begin(),
                                   headers.raw_headers.end());
    this->protocol = protocol;
    initial_stats = stats;
    succeeded = true;
  }
  void HandshakeFailed(
      const std::optional<lumom::WebTransportHandshakeError>& error) override {
    // The error may be empty even on failure, hence the separate flag.
    failure = error;
    failed = true;
  }

  std::optional<lumom::IPEndPointRecord> server_address;
  lumo::PendingRemoteHandle transport;
  lumo::PendingReceiverHandle client;
  std::string response_headers;
  std::optional<std::string> protocol;
  lumom::WebTransportStats initial_stats;
  bool succeeded = false;
  bool failed = false;
  std::optional<lumom::WebTransportHandshakeError> failure;
};

class RecordingClient : public lumom::WebTransportClient {
 public:
  void DatagramArrived(const std::vector<uint8_t>& data) override {
    datagrams.emplace_back(data.begin(), data.end());
  }
  void IncomingStreamClosed(uint32_t id, bool fin_received) override {
    // All stream events go into one list, which keeps their order across kinds. Stream 7 ending
    // with a FIN gives "incoming-closed 7 fin".
    events.push_back("incoming-closed " + std::to_string(id) +
                     (fin_received ? " fin" : " no-fin"));
  }
  void OutgoingStreamClosed(uint32_t id) override {
    events.push_back("outgoing-closed " + std::to_string(id));
  }
  void StopSendingReceived(uint32_t id, uint32_t code) override {
    events.push_back("stop-sending " + std::to_string(id) + " " +
                     std::to_string(code));
  }
  void StreamResetReceived(uint32_t id, uint32_t code) override {
    events.push_back("reset " + std::to_string(id) + " " + std::to_string(code));
  }
  void SessionClosed(const std::optional<lumom::WebTransportCloseInfo>& info,
                     const lumom::WebTransportStats& stats) override {
    // Needed beside close_info, which is empty for a close that carries no code and reason.
    closed = true;
    close_info = info;
    final_stats = stats;
  }

  std::vector<std::string> datagrams;
  std::vector<std::string> events;
  bool closed = false;
  std::optional<lumom::WebTransportCloseInfo> close_info;
  lumom::WebTransportStats final_stats;
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEB_TRANSPORT_WEB_TRANSPORT_TEST_CLIENTS_FOR_TESTING_H_
