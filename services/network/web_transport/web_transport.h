// WebTransport: the network service's endpoint of one WebTransport session
// that a client asked its network context for. It owns the net client that
// runs the extended-CONNECT handshake, reports the handshake to the
// client's handshake client and afterwards serves the client: datagrams,
// streams (each a WebTransport::Stream moving bytes between a QUIC stream
// and data pipes), statistics and close, while session events go to the
// client's WebTransportClient.
//
// The QUIC library's session and streams are reached through
// WebTransportQuicSession and WebTransportQuicStream, which the net client
// hands out through WebTransportSessionClient::session().
//
// Every ending (a failed handshake, a close, a session error, the client's
// pipe closing) has the owner remove the endpoint; removals that follow a
// session event are posted, so no code of the endpoint is on the stack when
// it is destroyed.

#ifndef SERVICES_NETWORK_WEB_TRANSPORT_WEB_TRANSPORT_H_
#define SERVICES_NETWORK_WEB_TRANSPORT_WEB_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/simple_watcher.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/web_transport_client.h"
#include "net/quic/web_transport_http3.h"
#include "services/network/loader/local_network_access.h"
#include "services/network/public/bindings/request_side_records.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/public/bindings/web_transport.lumom.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {
class URLRequestContextImpl;
}  // namespace net

namespace network {

// The events of one QUIC stream. The library destroys the visitor when it
// drops the stream.
class WebTransportStreamVisitor {
 public:
  virtual ~WebTransportStreamVisitor() = default;
  virtual void OnCanRead() = 0;
  virtual void OnCanWrite() = 0;
  virtual void OnResetReceived(uint32_t code) = 0;
  virtual void OnStopSendingReceived(uint32_t code) = 0;
  virtual void OnWriteSideFinished() = 0;
};

// One stream of the QUIC library's WebTransport session.
class WebTransportQuicStream {
 public:
  struct ReadResult {
    size_t bytes_read = 0;
    bool fin = false;
  };
  virtual ~WebTransportQuicStream() = default;
  virtual uint32_t GetStreamId() const = 0;
  // Bytes that a Read would return now.
  virtual size_t ReadableBytes() const = 0;
  // Reads up to `size` bytes; `fin` once the peer's FIN has been read (a
  // read of 0 bytes only tells whether it has arrived).
  [[nodiscard]] virtual ReadResult Read(char* buffer, size_t size) = 0;
  virtual bool CanWrite() const = 0;
  // Writes all of `data` (and the FIN when `fin`), or nothing.
  [[nodiscard]] virtual bool Write(std::string_view data, bool fin) = 0;
  virtual void SetVisitor(std::unique_ptr<WebTransportStreamVisitor> visitor) = 0;
  // Resets the sending direction with an application code.
  virtual void ResetWithUserCode(uint32_t code) = 0;
  // Asks the peer to stop sending, with an application code.
  virtual void SendStopSending(uint32_t code) = 0;
  virtual void ResetDueToInternalError() = 0;
  // Resets a direction still open because its owner is gone; nothing when
  // both directions have finished.
  virtual void MaybeResetDueToStreamObjectGone() = 0;
};

// The library's session statistics.
struct WebTransportSessionStats {
  base::TimeDelta min_rtt;
  base::TimeDelta smoothed_rtt;
  base::TimeDelta rtt_variation;
  int64_t estimated_send_rate_bps = 0;
  int64_t datagrams_expired_outgoing = 0;
  int64_t datagrams_lost_outgoing = 0;
};

// The QUIC library's WebTransport session.
class WebTransportQuicSession {
 public:
  virtual ~WebTransportQuicSession() = default;
  virtual bool CanOpenNextOutgoingBidirectionalStream() = 0;
  virtual bool CanOpenNextOutgoingUnidirectionalStream() = 0;
  virtual WebTransportQuicStream* OpenOutgoingBidirectionalStream() = 0;
  virtual WebTransportQuicStream* OpenOutgoingUnidirectionalStream() = 0;
  // The next incoming stream, or null.
  virtual WebTransportQuicStream* AcceptIncomingBidirectionalStream() = 0;
  virtual WebTransportQuicStream* AcceptIncomingUnidirectionalStream() = 0;
  // The outcome arrives later through the client visitor's
  // OnDatagramProcessed, in the order of sending.
  virtual void SendOrQueueDatagram(std::string datagram) = 0;
  // TimeDelta::Max() means unlimited.
  virtual void SetDatagramMaxTimeInQueue(base::TimeDelta max_time) = 0;
  virtual WebTransportSessionStats GetSessionStats() = 0;
  virtual std::optional<std::string> GetNegotiatedSubprotocol() = 0;
};

// The net client as the endpoint uses it.
class WebTransportSessionClient {
 public:
  virtual ~WebTransportSessionClient() = default;
  virtual void Connect() = 0;
  virtual void Close(const std::optional<net::WebTransportCloseInfo>& info) = 0;
  // The session once it exists, else null.
  virtual WebTransportQuicSession* session() = 0;
  // Whether the net client has a session to close.
  virtual bool HasSession() { return session() != nullptr; }
};

class NetWebTransportQuicSession;
class NetWebTransportQuicStream;

// Wraps a net::WebTransportClient: session() is the net client's session
// on the CONNECT stream (its streams, datagrams and statistics) while it
// exists. The streams' wrappers live as long as this object, so a
// WebTransport::Stream may outlive the QUIC stream under it (its calls then
// do nothing).
class NetWebTransportSessionClient : public WebTransportSessionClient {
 public:
  explicit NetWebTransportSessionClient(
      std::unique_ptr<net::WebTransportClient> client);
  ~NetWebTransportSessionClient() override;
  void Connect() override;
  void Close(const std::optional<net::WebTransportCloseInfo>& info) override;
  WebTransportQuicSession* session() override;
  bool HasSession() override { return client_->session() != nullptr; }

  // The wrapper of a net stream, made on first use.
  WebTransportQuicStream* Wrap(net::WebTransportStream* stream);

 private:
  // Declared first: destroyed after the client, whose streams' visitors
  // the wrappers made.
  std::map<uint32_t, std::unique_ptr<NetWebTransportQuicStream>> streams_;
  std::unique_ptr<net::WebTransportClient> client_;
  std::unique_ptr<NetWebTransportQuicSession> session_;
};

class WebTransport;

// What owns the endpoints (the network context).
class WebTransportOwner {
 public:
  virtual ~WebTransportOwner() = default;
  // Destroys `endpoint`.
  virtual void RemoveWebTransport(WebTransport* endpoint) = 0;
};

// What the net client uses of a network context's URL request context:
// its proxy service, resolver, QUIC context and QUIC backend, certificate
// verifier, transport security policy and net log, the default socket
// factory, and the crypto stream factory and clock of its HTTP session.
net::WebTransportClientContext WebTransportClientContextFor(
    const net::URLRequestContextImpl& context);

// Longest close reason sent to the peer, in bytes.
inline constexpr size_t kMaxCloseReasonBytes = 1024;
// Capacity of the pipes made for incoming streams.
inline constexpr uint32_t kIncomingStreamPipeCapacity = 262144;

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 character.
std::string TruncateUTF8ToByteSize(std::string_view text, size_t limit);

// One local-network permission question an endpoint put to its
// observer; the answer completes the net client's check of the server
// address. Bound through the endpoint's weak handle: once the endpoint is
// gone the answer does nothing. A question dropped without an answer (the
// observer went away) blocks, so that the handshake does not hang.
class LocalNetworkPermissionReply {
 public:
  LocalNetworkPermissionReply(
      base::WeakHandle<WebTransport> endpoint, const net::SourcedNetLog& net_log,
      int32_t transport_type, IPAddressSpace address_space,
      net::NetCompletionCallback completion);
  LocalNetworkPermissionReply(const LocalNetworkPermissionReply&) = delete;
  LocalNetworkPermissionReply& operator=(const LocalNetworkPermissionReply&) =
      delete;
  ~LocalNetworkPermissionReply();

  // Logs the question with its answer when the log captures, then
  // completes with OK when the answer grants and
  // ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS for any other answer: the
  // server address was just resolved for this session, so an answer that
  // asks for a retry past a cache has nothing to retry.
  void Run(int32_t answer);

 private:
  const base::WeakHandle<WebTransport> endpoint_;
  const net::SourcedNetLog net_log_;
  const int32_t transport_type_;
  const IPAddressSpace address_space_;
  net::NetCompletionCallback completion_;
};

class WebTransport : public lumom::WebTransport,
                     public net::WebTransportClientVisitor {
 public:
  class Stream;

  // Makes the session's client. The default builds the net client.
  using ClientFactory = std::function<std::unique_ptr<WebTransportSessionClient>(
      const url::CanonicalURL& url, const url::SecurityOrigin& origin,
      net::WebTransportClientVisitor* visitor,
      const net::NetworkAnonymizationKey& key,
      const net::WebTransportParameters& parameters)>;

  struct Options {
    // Null: the net client over `client_context`.
    ClientFactory client_factory;
    // The net client's request context (what the network context's URL
    // request context supplies).
    net::WebTransportClientContext client_context;
    // For the statistics' time; null for the process clock.
    base::WallClockSource* wall_clock = nullptr;
    // Makes the data pipes of incoming streams; null for the system's
    // pipes. Tests give one that fails.
    std::function<bool(lumo::ScopedHandle* producer,
                       lumo::ScopedHandle* consumer)>
        make_pipe;
  };

  // What a network context calls for a client's CreateWebTransport.
  // `handshake_client` must be valid; `observer` may be empty. `mode` is
  // 0..2 (the congestion-control hint); above is a fatal error, so the
  // caller refuses such a request as a bad message first.
  WebTransport(const url::CanonicalURL& url, const url::SecurityOrigin& origin,
               const net::NetworkAnonymizationKey& key,
               std::vector<net::CertificateFingerprint> fingerprints,
               std::vector<std::string> application_protocols, uint32_t mode,
               WebTransportOwner* owner,
               lumo::PendingRemoteHandle handshake_client,
               lumo::PendingRemoteHandle observer,
               std::optional<lumom::ClientSecurityStateRecord> client_security_state,
               Options options);
  WebTransport(const WebTransport&) = delete;
  WebTransport& operator=(const WebTransport&) = delete;
  ~WebTransport() override;

  // Client requests (the interface's methods forward to these).
  void SendDatagram(const std::vector<uint8_t>& data,
                    TransmitDatagramCallback reply);
  void CreateStream(lumo::ScopedHandle readable, lumo::ScopedHandle writable,
                    OpenStreamCallback reply);
  void AcceptBidirectionalStream(TakeBidirectionalStreamCallback reply);
  void AcceptUnidirectionalStream(TakeUnidirectionalStreamCallback reply);
  void SendFin(uint32_t stream_id);
  void AbortStream(uint32_t stream_id, uint8_t code);
  void StopSending(uint32_t stream_id, uint8_t code);
  void SetDatagramExpiration(base::TimeDelta duration);
  void GetStats(QueryStatsCallback reply);
  void Close(const std::optional<lumom::WebTransportCloseInfo>& close_info);

  // lumom::WebTransport:
  void TransmitDatagram(const std::vector<uint8_t>& data,
                        TransmitDatagramCallback callback) override;
  void OpenStream(lumo::ScopedHandle output_consumer,
                  lumo::ScopedHandle input_producer,
                  OpenStreamCallback callback) override;
  void TakeBidirectionalStream(TakeBidirectionalStreamCallback callback) override;
  void TakeUnidirectionalStream(
      TakeUnidirectionalStreamCallback callback) override;
  void FinishStream(uint32_t stream_id) override;
  void ResetStream(uint32_t stream_id, uint8_t code) override;
  void StopStreamReading(uint32_t stream_id, uint8_t code) override;
  void SetDatagramLifetime(const lumom::TimeRecord& lifetime) override;
  void QueryStats(QueryStatsCallback callback) override;
  void CloseSession(
      const std::optional<lumom::WebTransportCloseInfo>& close_info) override;

  // Session events (the visitor's methods forward to these).
  void CheckLocalNetworkAccess(const net::IPEndPoint& server_address,
                               const net::SourcedNetLog& net_log,
                               net::NetCompletionCallback completion);
  void OnServerAddressKnown(const net::IPEndPoint& address);
  void OnIncomingBidiStream();
  void OnIncomingUniStream();
  // The session may open another outgoing stream of that kind. Nothing
  // waits for that here: a client whose CreateStream was refused asks
  // again.
  void OnCanOpenBidiStream() {}
  void OnCanOpenUniStream() {}

  // net::WebTransportClientVisitor:
  void OnBeforeConnectCheck(const net::IPEndPoint& server_address,
                            const net::SourcedNetLog& net_log,
                            net::NetCompletionCallback callback) override;
  void OnBeforeConnect(const net::IPEndPoint& server_address) override;
  void OnConnected(
      std::shared_ptr<net::HttpResponseHeaders> response_headers) override;
  void OnConnectionFailed(const net::WebTransportError& error) override;
  void OnClosed(
      const std::optional<net::WebTransportCloseInfo>& close_info) override;
  void OnError(const net::WebTransportError& error) override;
  void OnIncomingBidirectionalStreamAvailable() override;
  void OnIncomingUnidirectionalStreamAvailable() override;
  void OnDatagramReceived(std::string_view datagram) override;
  void OnDatagramProcessed(std::optional<int> status) override;

  bool closing() const { return closing_; }
  bool torn_down() const { return torn_down_; }
  bool HasStream(uint32_t id) const { return streams_.count(id) != 0; }
  size_t stream_count() const { return streams_.size(); }

 private:
  friend class Stream;

  // A stream's events, sent to the client while its remote is bound.
  void OnIncomingStreamClosed(uint32_t id, bool fin_received);
  void OnOutgoingStreamClosed(uint32_t id);
  void OnReceivedStopSending(uint32_t id, uint32_t code);
  void OnReceivedResetStream(uint32_t id, uint32_t code);

  lumom::WebTransportStats CurrentStats();
  // The handshake client's three reports; its interface calls them
  // ConnectingTo, HandshakeSucceeded and HandshakeFailed.
  void OnServerAddress(const net::IPEndPoint& address);
  void OnEstablished(lumo::PendingRemoteHandle transport,
                     lumo::PendingReceiverHandle client,
                     const lumom::ResponseHeadersRecord& response_headers,
                     const std::optional<std::string>& application_protocol,
                     const lumom::WebTransportStats& stats);
  void OnHandshakeFailed(const net::WebTransportError& error);
  // The observer, bound on first use; null when the client gave none.
  lumom::URLLoaderNetworkServiceObserverRemote* observer();
  void OnObserverGone();
  void TearDown();
  // The handshake client's pipe (before the handshake) or the receiver's
  // (after it) closed.
  void OnPipeDisconnected();
  void Dispose();
  void RemoveStream(uint32_t id);
  void InsertStream(uint32_t id, std::unique_ptr<Stream> stream);

  std::unique_ptr<WebTransportSessionClient> client_;
  const url::CanonicalURL url_;
  const url::SecurityOrigin origin_;
  WebTransportOwner* const owner_;
  bool closing_ = false;
  bool torn_down_ = false;
  std::map<uint32_t, std::unique_ptr<Stream>> streams_;
  std::deque<TakeBidirectionalStreamCallback> pending_bidi_accepts;
  std::deque<TakeUnidirectionalStreamCallback> pending_uni_accepts;
  std::unique_ptr<lumom::WebTransportReceiver> receiver_;
  std::unique_ptr<lumom::WebTransportHandshakeClientRemote> handshake_client_;
  std::unique_ptr<lumom::WebTransportClientRemote> client_remote_;
  lumo::PendingRemoteHandle observer_;
  std::unique_ptr<lumom::URLLoaderNetworkServiceObserverRemote>
      observer_remote_;
  std::optional<lumom::ClientSecurityStateRecord> client_security_state_;
  std::deque<TransmitDatagramCallback> datagram_replies;
  base::WallClockSource* const wall_clock_;
  const std::function<bool(lumo::ScopedHandle*, lumo::ScopedHandle*)>
      make_pipe_;
  base::WeakHandleFactory<WebTransport> weak_factory_{this};
};

// Moves bytes between one QUIC stream and the client's data pipes.
class WebTransport::Stream {
 public:
  // Two-way.
  Stream(WebTransport* transport, WebTransportQuicStream* stream,
         lumo::ScopedHandle readable, lumo::ScopedHandle writable);
  // Sending only.
  Stream(WebTransport* transport, WebTransportQuicStream* outgoing,
         lumo::ScopedHandle readable);
  // Receiving only.
  Stream(WebTransport* transport, WebTransportQuicStream* incoming,
         lumo::ScopedHandle writable, bool receiving_only);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  void SendFin();
  void AbortStream(uint8_t code);
  void StopSending(uint8_t code);

  uint32_t id() const { return id_; }

 private:
  class StreamVisitor;

  void Init();
  void SendFromPipe();
  void MaySendFin();
  void ReceiveToPipe();
  void CloseReadable();
  void CloseWritable();
  void MayDisposeLater();
  void Dispose();

  // Visitor events.
  void OnResetReceived(uint32_t code);
  void OnStopSendingReceived(uint32_t code);
  void OnWriteSideFinished();
  void OnVisitorGone();

  WebTransport* const transport_;
  const uint32_t id_;
  WebTransportQuicStream* outgoing_ = nullptr;
  WebTransportQuicStream* incoming_ = nullptr;
  lumo::ScopedHandle readable_;
  lumo::ScopedHandle writable_;
  lumo::SimpleWatcher readable_watcher_;
  lumo::SimpleWatcher writable_watcher_;
  bool readable_eof = false;
  bool fin_requested = false;
  base::WeakHandleFactory<Stream> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEB_TRANSPORT_WEB_TRANSPORT_H_
