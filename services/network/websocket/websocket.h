// WebSocket: the network service's endpoint of one WebSocket connection a
// client asked for. It owns the network stack's channel, reports the
// opening handshake to the client's handshake client and, once connected,
// moves message payloads between the channel and two data pipes: received
// payloads go into the pipe whose consumer the client holds, announced
// messages are read from the pipe whose producer the client holds. Both
// directions have flow control: a full pipe stops the channel reading and
// at most one outgoing frame waits for the channel at a time.
//
// Every ending (the channel dropped or failed, a pipe error, a disconnect,
// a continuation SendMessage) has the factory remove the endpoint. The
// removal is posted, so that no code of the endpoint or of its channel is
// still running on the stack when they are destroyed.

#ifndef SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_H_
#define SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/isolation_info.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/user_credentials.h"
#include "net/websockets/client/websocket_channel.h"
#include "net/websockets/websocket_frame.h"
#include "services/network/loader/local_network_access.h"
#include "services/network/public/bindings/request_side_records.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/public/bindings/small_services.lumom.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/public/bindings/web_socket.lumom.h"
#include "services/network/websocket/websocket_handshake_reports.h"
#include "services/network/websocket/websocket_interceptor.h"
#include "services/network/websocket/websocket_throttler.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {
class NetLogObserverBase;
class URLRequestImpl;
struct TransportInfo;
class HttpResponseHeaders;
class IPEndPoint;
struct AuthChallengeDetails;
struct SSLInfo;
}  // namespace net

namespace network {

class WebSocketFactory;

// The client security state of the requesting page, as the client sent it.
using ClientSecurityState = lumom::ClientSecurityStateRecord;

class WebSocket : public lumom::WebSocket {
 public:
  // Capacity of each of the two data pipes.
  static constexpr uint32_t kPipeCapacity = 131000;
  // Messages up to this length are collected and sent as one frame.
  static constexpr uint64_t kMaxUnfragmentedLength = 65536;
  // The option bit the channel receives as its flag.
  static constexpr uint32_t kChannelFlagOption = 4;

  // What a path between the channel and the client waits for.
  enum class InterruptionReason { kNone = 0, kDataPipe = 1, kInterceptor = 2 };

  // One announced message of the client, with the bytes still to send.
  // `type` is the opcode of the next frame: the message's own (text or
  // binary) for the first, continuation for the rest.
  struct OutgoingMessage {
    int32_t type = net::kWebSocketOpCodeContinuation;
    uint64_t length = 0;
    bool do_not_fragment = false;
  };

  // A close request held back until the queued messages are sent.
  struct PendingClose {
    uint16_t code = 0;
    std::string reason;
  };

  // Made only by WebSocketFactory. `handshake_client` must be valid; the
  // other remotes may be empty. The channel opens after `delay` (at once
  // when it is not positive).
  WebSocket(WebSocketFactory* factory, const url::CanonicalURL& url,
            std::vector<std::string> requested_protocols,
            int32_t status_value, net::IsolationInfo isolation_info,
            std::vector<HeaderPair> extra_headers, url::SecurityOrigin origin,
            std::optional<ClientSecurityState> client_security_state,
            uint32_t options, uint32_t traffic_annotation,
            bool raw_headers_visible,
            lumo::PendingRemoteHandle handshake_client,
            lumo::PendingRemoteHandle observer,
            lumo::PendingRemoteHandle auth_handler,
            lumo::PendingRemoteHandle header_client,
            std::optional<PendingConnectionTracker> tracker,
            base::TimeDelta delay,
            std::optional<lumom::TokenRecord> throttling_profile);
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;
  ~WebSocket() override;

  // lumom::WebSocket:
  void SendMessage(int32_t type, uint64_t data_length) override;
  void StartReceiving() override;
  void StartClosingHandshake(uint16_t code, const std::string& reason) override;

  // Hands `observer` the WEBSOCKET_ALIVE begin entry of the channel, for a
  // log that starts while the endpoint lives; nothing without a channel.
  void AddAliveEntry(net::NetLogObserverBase* observer) const;
  // The order of that listing: endpoints without a channel last, the others
  // by their channel's source start time and then source id.
  static bool HasEarlierSource(const WebSocket* a, const WebSocket* b);

  // The key under which the opening handshake's URL request holds its link
  // back to the endpoint.
  static constexpr char kRequestUserDataKey[] = "network.WebSocketEndpoint";
  // The endpoint whose opening handshake `request` carries; null for any
  // other request and once that endpoint is gone.
  static WebSocket* ForRequest(const net::URLRequestImpl& request);

  bool handshake_done() const { return handshake_done_; }
  uint32_t request_source_id() const { return request_source_id_; }
  // Present while the connection belongs to a throttling profile.
  const WebSocketFrameInterceptor* frame_interceptor() const {
    return frame_interceptor_.get();
  }

 private:
  class WebSocketEventHandler;
  friend class WebSocketEventHandler;

  void OpenChannel(const url::CanonicalURL& url,
                   const std::vector<std::string>& protocols,
                   int32_t status_value,
                   const std::vector<HeaderPair>& extra_headers);

  // Channel events.
  void OnRequestCreated(net::URLRequest* request);
  // Reports the connected address space to the observer and runs the
  // local-network check of the connected endpoint: 0, -385 when it blocks,
  // or -1 while the observer is asked for the permission the check wants
  // (`callback` then brings the answer).
  [[nodiscard]] int OnRequestConnected(net::URLRequest* request,
                                       const net::TransportInfo& info,
                                       net::NetCompletionCallback callback);
  void ReportConnectedAddressSpace(const url::CanonicalURL& url,
                                   IPAddressSpace space);
  // The open local-network permission question of one connection and
  // what its answer is logged with. The handshake is never served from a
  // cache, so no answer has it retried: the answer is logged by name, then
  // the channel gets 0 when it grants and -385 for any other answer.
  struct LocalNetworkPermissionReply {
    net::SourcedNetLog net_log;
    int32_t transport_type = 0;
    IPAddressSpace address_space = IPAddressSpace::kUnknown;
    net::NetCompletionCallback callback;

    // Logs the answer and completes the connection with its result.
    void Run(int32_t answer);
  };
  void OnHandshakeStarted(
      std::unique_ptr<net::WebSocketHandshakeRequestInfo> request);
  void OnAddChannelResponse(
      std::unique_ptr<net::WebSocketHandshakeResponseInfo> response,
      const std::string& selected_protocol, const std::string& extensions);
  void OnFrame(bool fin, int type, std::string_view payload);
  bool HasUndeliveredFrames() const { return !received_payloads.empty(); }
  void OnFrameSent();
  void OnPeerClosing();
  void OnChannelDropped(bool was_clean, uint16_t code,
                        const std::string& reason);
  void OnChannelFailed(const std::string& message, int net_error,
                       std::optional<int> response_code);
  // Asks the authentication handler; -1 while its answer is awaited.
  [[nodiscard]] int OnAuthRequired(
      const net::AuthChallengeDetails& challenge,
      const net::HttpResponseHeaders& response_headers,
      const net::IPEndPoint& remote_endpoint,
      base::SingleUseCallback<void(const net::UserCredentials*)> callback,
      std::optional<net::UserCredentials>* credentials);
  // Sends the challenge to the authentication handler; its answer runs
  // `callback` while the channel exists.
  void RequestCredentials(
      const net::AuthChallengeDetails& challenge,
      const net::HttpResponseHeaders& response_headers,
      const net::IPEndPoint& remote_endpoint,
      base::SingleUseCallback<void(const net::UserCredentials*)> callback);
  // Without an observer the handshake is cancelled with -501.
  void OnCertificateError(
      std::unique_ptr<net::WebSocketSslErrorCallbacks> callbacks,
      const url::CanonicalURL& url, int net_error,
      const net::SSLInfo& ssl_info, bool fatal);
  // Asks the observer whether to go on despite the certificate error; 0
  // continues the request, anything else cancels it with that error.
  void AskCertificateDecision(
      std::unique_ptr<net::WebSocketSslErrorCallbacks> callbacks,
      const url::CanonicalURL& url, int net_error,
      const net::SSLInfo& ssl_info, bool fatal);

  // Asks the channel for more frames; whether it still exists afterwards
  // does not matter to the caller.
  void ReadFrames();

  // Receiving: channel to client.
  void FlushReceivedFrames(InterruptionReason reason);
  // Writes as much of the front payload as the pipe takes; true when all
  // of it went.
  [[nodiscard]] bool SendDataFrame();
  void OnWritable(LumoResult result);

  // Sending: client to channel.
  void PumpOutgoingMessages(InterruptionReason reason);
  [[nodiscard]] bool PumpOneMessage(OutgoingMessage* message);
  void OnReadable(LumoResult result);
  // Hands one frame to the channel; false when the channel is gone.
  [[nodiscard]] bool SendFrameToChannel(
      bool fin, int32_t type, net::NetBufferRef<net::NetBuffer> buffer,
      size_t length);

  // Releases the clients, the receiver and the channel and has the factory
  // remove the endpoint.
  void DropEndpoint();
  void OnPipeDisconnected();
  void ScheduleRemoval();

  WebSocketFactory* const factory_;
  std::unique_ptr<lumom::WebSocketReceiver> receiver_;
  std::unique_ptr<lumom::URLLoaderNetworkServiceObserverRemote> observer_;
  std::unique_ptr<lumom::WebSocketHandshakeClientRemote> handshake_client_;
  std::unique_ptr<lumom::WebSocketClientRemote> client_;
  std::unique_ptr<lumom::WebSocketAuthenticationHandlerRemote> auth_handler_;
  std::unique_ptr<lumom::TrustedHeaderClientRemote> header_client_;
  std::optional<PendingConnectionTracker> tracker_;
  std::unique_ptr<net::WebSocketChannel> channel_;
  // The channel after the endpoint was dropped, destroyed with the endpoint.
  std::unique_ptr<net::WebSocketChannel> dropped_channel_;
  const url::CanonicalURL url_;
  const base::TimeDelta delay_;
  const uint32_t options_;
  const uint32_t traffic_annotation_;
  const url::SecurityOrigin origin_;
  const std::optional<ClientSecurityState> client_security_state_;
  const net::IsolationInfo isolation_info_;
  bool handshake_done_ = false;
  const bool raw_headers_visible_;
  InterruptionReason delivery_interruption = InterruptionReason::kNone;
  InterruptionReason pump_interruption = InterruptionReason::kNone;

  lumo::ScopedHandle writable_;
  lumo::SimpleWatcher writable_watcher_;
  // Payloads the channel delivered that the pipe has not taken yet, and how
  // much of the front one went already. The channel's payload lasts only
  // for its call, so each is a copy.
  std::deque<std::string> received_payloads;
  size_t front_payload_written_ = 0;

  lumo::ScopedHandle readable_;
  lumo::SimpleWatcher readable_watcher_;
  std::deque<OutgoingMessage> outgoing_messages;
  bool awaiting_channel = false;
  net::NetBufferRef<net::SizedNetBuffer> reassembly_buffer;
  uint64_t reassembled_bytes = 0;
  std::unique_ptr<PendingClose> deferred_close;
  // How many of the queued messages go out before `deferred_close`.
  size_t messages_before_close = 0;

  const std::optional<lumom::TokenRecord> throttling_profile_;
  uint32_t request_source_id_ = 0;
  net::NetLogSource request_source_;
  std::unique_ptr<WebSocketFrameInterceptor> frame_interceptor_;
  bool dropped_ = false;
  bool destroying_ = false;
  base::WeakHandleFactory<WebSocket> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_H_
