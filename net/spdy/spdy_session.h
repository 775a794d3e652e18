// The client side of one HTTP/2 connection over a connected StreamSocket:
// the connection preface and settings, the read and write loops, the
// frames that concern the whole connection (SETTINGS, PING, GOAWAY,
// WINDOW_UPDATE on stream 0), session flow control and draining.
//
// Streams are asked for through SpdyStreamRequest, wait per priority while
// the server's stream limit is reached, and get their ids when their
// HEADERS frame leaves the write queue, so ids reach the wire in order.
//
// The definitions are spread by concern: spdy_session.cc (set-up, the
// initial frames, availability and draining), spdy_session_read.cc,
// spdy_session_write.cc (with flow control), spdy_session_streams.cc and
// spdy_session_pooling.cc.

#ifndef NET_SPDY_SPDY_SESSION_H_
#define NET_SPDY_SPDY_SESSION_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/base/net_buffer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/base/request_priority.h"
#include "net/base/session_creation_initiator.h"
#include "net/log/net_log.h"
#include "net/log/sourced_net_log.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/socket/pools/client_socket_pool.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/socket/stream_socket.h"
#include "net/socket/traffic_annotation.h"
#include "net/spdy/spdy_buffer.h"
#include "net/spdy/spdy_framer_adapter.h"
#include "net/base/net_completion_callback.h"
#include "net/spdy/http2_priority_dependencies.h"
#include "net/spdy/multiplexed_session.h"
#include "net/spdy/spdy_protocol.h"
#include "net/spdy/spdy_session_key.h"
#include "net/spdy/spdy_stream.h"
#include "net/spdy/spdy_write_queue.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class HttpServerProperties;
class SpdySession;
class TlsHostSecurityPolicy;
struct SSLInfo;

// The tag of the frames the session sends on its own behalf (SETTINGS,
// PING, WINDOW_UPDATE, RST_STREAM, GOAWAY, PRIORITY and the greased frame
// after SETTINGS), as opposed to the frames of a stream, which carry the
// stream's tag.
inline constexpr TrafficAnnotation kSpdySessionCommandsTrafficAnnotation{
    57144960};

// A caller's request for a stream on a session. The session keeps only a
// weak handle, so a request destroyed while it waits simply disappears.
class SpdyStreamRequest {
 public:
  SpdyStreamRequest();
  ~SpdyStreamRequest();

  SpdyStreamRequest(const SpdyStreamRequest&) = delete;
  SpdyStreamRequest& operator=(const SpdyStreamRequest&) = delete;

  // OK with the stream ready, ERR_IO_PENDING (the callback runs later with
  // the result) or an error.
  // Without `can_send_early` the stream waits until the session's TLS
  // handshake is confirmed (no 0-RTT data for it).
  [[nodiscard]] int Start(
      SpdyStreamType type, base::WeakHandle<SpdySession> session,
      const url::CanonicalURL& url, bool can_send_early,
      NetRequestPriority priority, SourcedNetLog net_log,
      NetCompletionCallback callback, TrafficAnnotation traffic_annotation = {},
      bool detect_broken_connection = false,
      base::TimeDelta heartbeat_interval = base::TimeDelta());
  // The stream, after OK; the request resets.
  base::WeakHandle<SpdyStream> TakeStream();
  // Withdraws a pending request.
  void Cancel();

  NetRequestPriority priority() const { return priority_; }
  base::TimeDelta time_waited() const { return time_waited_; }
  // When the handshake this request waited for was confirmed; null when it
  // did not wait.
  base::MonotonicTime confirm_handshake_end() const {
    return confirm_handshake_end_;
  }

 private:
  friend class SpdySession;

  void OnHandshakeConfirmed(int rv);
  void OnRequestCompleteSuccess(base::WeakHandle<SpdyStream> stream);
  void OnRequestCompleteFailure(int rv);
  void Reset();

  SpdyStreamType type_ = SPDY_BIDIRECTIONAL_STREAM;
  base::WeakHandle<SpdySession> session_;
  base::WeakHandle<SpdyStream> stream_;
  url::CanonicalURL url_;
  NetRequestPriority priority_ = NetRequestPriority::THROTTLED;
  SourcedNetLog net_log_;
  NetCompletionCallback callback_;
  TrafficAnnotation traffic_annotation_;
  base::TimeDelta time_waited_;
  bool detect_broken_connection_ = false;
  base::TimeDelta heartbeat_interval_;
  base::MonotonicTime confirm_handshake_end_;
  base::WeakHandleFactory<SpdyStreamRequest> weak_factory_{this};
};

// What the owner of sessions (the session pool) does for one.
class SpdySessionOwner {
 public:
  virtual ~SpdySessionOwner() = default;
  // The session left the available state: hand out no new streams on it.
  virtual void MakeSessionUnavailable(base::WeakHandle<SpdySession> session) = 0;
  // A draining session has written everything: destroy it.
  virtual void RemoveUnavailableSession(
      base::WeakHandle<SpdySession> session) = 0;
};

// A frame of a reserved type sent after every SETTINGS frame, so that
// servers which choke on unknown frames show up.
struct GreasedHttp2Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  std::string payload;
};

// Construction parameters of a session.
struct SpdySessionParams {
  SpdySessionParams();
  SpdySessionParams(const SpdySessionParams&);
  SpdySessionParams& operator=(const SpdySessionParams&);
  ~SpdySessionParams();

  // "host:port" of the destination, for the log.
  std::string host_port;
  SpdySessionKey key;
  // The pin checks of pooling; no pins are checked when null. Not owned.
  TlsHostSecurityPolicy* transport_security_state = nullptr;
  // Must hold HEADER_TABLE_SIZE, INITIAL_WINDOW_SIZE and
  // MAX_HEADER_LIST_SIZE.
  SettingsMap initial_settings;
  int32_t session_max_recv_window_size = 15 * 1024 * 1024;
  size_t session_max_queued_capped_frames = 10000;
  bool send_initial_data = true;
  // Add one setting of a reserved identifier to the initial SETTINGS.
  bool enable_http2_settings_grease = false;
  std::optional<GreasedHttp2Frame> greased_http2_frame;
  // PING the server before sending on a connection that has been silent
  // for a while, and drain it when the PING goes unanswered.
  bool enable_ping_based_connection_checking = true;
  // End request streams with an empty DATA frame instead of END_STREAM on
  // HEADERS, for servers that mishandle the latter.
  bool http2_end_stream_with_data_frame = false;
  // The session's clock; the process monotonic clock when null.
  base::MonotonicClockSource* clock = nullptr;
  NetLog* net_log = nullptr;
  // Where the alternative services that ALTSVC frames announce are kept;
  // the frames are ignored when null. Not owned.
  HttpServerProperties* http_server_properties = nullptr;
  // Which announced alternatives are kept: HTTP/2 ones while HTTP/2 is
  // enabled, QUIC ones of the supported versions while QUIC is enabled.
  bool http2_enabled = true;
  bool quic_enabled = false;
  std::vector<QuicVersion> supported_quic_versions;
  // What made the session; only the histograms at its end read it.
  SessionCreationInitiator session_creation_initiator =
      SessionCreationInitiator::kOther;
};

class SpdySession : public SpdyFramerVisitor,
                    public SpdyFramerDebugVisitor,
                    public MultiplexedSession,
                    public HigherLayeredPool {
 public:
  enum AvailabilityState {
    STATE_AVAILABLE = 0,
    STATE_GOING_AWAY = 1,
    STATE_DRAINING = 2,
  };

  // Reads and yields: one buffer per read, and a yield once one run of
  // the read loop has read more than the byte budget or run past the time
  // budget, so a busy connection does not starve the thread.
  inline static constexpr int kReadBufferSize = 8 * 1024;
  inline static constexpr int kYieldAfterBytesRead = 32 * 1024;
  inline static constexpr base::TimeDelta kYieldAfterDuration =
      base::TimeDelta::FromMilliseconds(20);
  inline static constexpr int32_t kDefaultInitialWindowSize = 65535;
  inline static constexpr size_t kDefaultMaxConcurrentStreams = 100;
  inline static constexpr size_t kMaxConcurrentStreamLimit = 256;

  explicit SpdySession(SpdySessionParams params);
  ~SpdySession() override;

  SpdySession(const SpdySession&) = delete;
  SpdySession& operator=(const SpdySession&) = delete;

  // Takes the connected socket and starts: the preface and settings are
  // queued and the first read is posted. Such a session knows no connect
  // times, so its first stream reports none; the pool always starts its
  // sessions on a handle, which carries them.
  void InitWithSocket(std::unique_ptr<StreamSocket> socket,
                      SpdySessionOwner* owner);
  // The same with a pooled socket: the handle stays with the session.
  void InitWithSocketHandle(std::unique_ptr<StreamSocketHandle> handle,
                            SpdySessionOwner* owner);

  // Applies what the server sent in the TLS handshake's application
  // settings: its SETTINGS take effect before its first SETTINGS frame, its
  // ACCEPT_CH entries are kept per origin. Data that does not decode
  // drains the session with ERR_HTTP2_PROTOCOL_ERROR, which is returned.
  [[nodiscard]] NetError ApplyAlpsData();
  // The ACCEPT_CH value the handshake gave for `origin`; empty when none.
  std::string_view GetAcceptChViaAlps(
      const url::SchemeHostPortTuple& origin) const override;

  // Whether a connection with `ssl_info`, made for `old_hostname`, may also
  // serve `new_hostname`: no certificate error, no client certificate, a
  // certificate naming the new host and pins that hold for it.
  static bool MayShareWith(TlsHostSecurityPolicy* transport_security_state,
                           const SSLInfo& ssl_info,
                           std::string_view old_hostname,
                           std::string_view new_hostname);
  // Whether this session may serve `host` too; never while draining.
  bool VerifyDomainAuthentication(std::string_view host) const;
  // TLS 1.2 or later with a forward-secret AEAD suite; the socket must be
  // a TLS one.
  bool HasAcceptableTransportSecurity() const;
  bool GetSSLInfo(SSLInfo* ssl_info) const override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const;
  // The connection's part of a stream's load timing: every stream but the
  // first finds the socket reused; only the first carries its connect
  // times.
  bool GetLoadTimingInfo(uint32_t stream_id, LoadTimingRecord* record) const;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const;
  // The peer's address. With the feature
  // "DrainSpdySessionSynchronouslyOnRemoteEndpointDisconnect" (off by
  // default) a session whose socket is no longer connected drains at once.
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint* endpoint) const override;
  int NegotiatedProtocol() const;
  // The session's state for the network log's view of open sessions.
  base::DictValue GetInfoAsValue() const;
  int GetNegotiatedProtocol() const { return NegotiatedProtocol(); }
  // Whether the socket ever carried bytes; false without one.
  bool WasEverUsed() const;

  // Waits for the socket to confirm its TLS handshake (0-RTT data may not
  // be replayed for requests that cannot bear it): OK at once, or
  // ERR_IO_PENDING with `callback` run later; ERR_FAILED when going away,
  // ERR_CONNECTION_CLOSED when draining.
  [[nodiscard]] int ConfirmHandshake(NetCompletionCallback callback);

  const SpdySessionKey& spdy_session_key() const { return spdy_session_key_; }
  // Keys of other hosts this session serves through IP pooling.
  const std::set<SpdySessionKey>& pooled_aliases() const {
    return pooled_aliases_;
  }
  void AddPooledAlias(const SpdySessionKey& alias_key) {
    pooled_aliases_.insert(alias_key);
  }
  void RemovePooledAlias(const SpdySessionKey& alias_key) {
    pooled_aliases_.erase(alias_key);
  }
  int32_t streams_initiated_count() const { return streams_initiated_count_; }
  SessionCreationInitiator session_creation_initiator() const {
    return session_creation_initiator_;
  }
  const SourcedNetLog& net_log() const { return net_log_; }

  bool IsAvailable() const { return availability_state_ == STATE_AVAILABLE; }
  bool IsGoingAway() const { return availability_state_ == STATE_GOING_AWAY; }
  bool IsDraining() const { return availability_state_ == STATE_DRAINING; }
  AvailabilityState availability_state() const { return availability_state_; }
  NetError error_on_close() const { return error_on_close_; }
  // The drain's description, when it drained.
  const std::optional<std::string>& drain_description() const {
    return drain_description_;
  }
  bool IsReused() const;

  void MakeUnavailable(NetError error);
  // Runs every waiting confirmation callback, each in a task of its own.
  void NotifyRequestsOfConfirmation(int rv);
  void StartGoingAway(uint32_t last_good_stream_id, NetError status);
  void MaybeFinishGoingAway();
  // The public way to drain: closes everything with `error` and queues a
  // GOAWAY unless the error says the connection is already gone.
  void CloseSessionOnError(NetError error, std::string_view description,
                           bool force_send_go_away = false);

  // The PING that tests whether the connection is alive.
  void WritePingFrame(uint64_t unique_id, bool is_ack);
  // Sends a PING when nothing was read for the connection-at-risk time.
  void SendPrefacePingIfNeeded();
  // A heartbeat every `heartbeat_interval` checks the connection while at
  // least one caller asks for it; each call is matched by one
  // DisableBrokenConnectionDetection.
  void EnableBrokenConnectionDetection(base::TimeDelta heartbeat_interval);
  void DisableBrokenConnectionDetection();
  bool IsBrokenConnectionDetectionEnabled() const {
    return heartbeat_timer_.IsRunning();
  }
  bool ping_in_flight() const { return ping_in_flight_; }

  size_t max_concurrent_streams() const { return max_concurrent_streams_; }
  int32_t session_send_window_size() const { return session_send_window_size_; }
  int32_t session_recv_window_size() const { return session_recv_window_size_; }
  int32_t stream_initial_send_window_size() const {
    return stream_initial_send_window_size_;
  }
  bool support_websocket() const { return support_websocket_; }
  bool EndStreamWithDataFrame() const { return end_stream_with_data_frame_; }
  bool deprecate_http2_priorities() const {
    return deprecate_http2_priorities_;
  }
  uint32_t last_good_stream_id() const { return last_good_stream_id_; }
  const std::optional<std::pair<uint32_t, std::string>>& goaway_record() const {
    return goaway_record_;
  }

  base::WeakHandle<SpdySession> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  base::WeakHandle<MultiplexedSession> GetMultiplexedWeakHandle() {
    return multiplexed_weak_factory_.GetWeakHandle();
  }

  // Streams and stream requests.
  [[nodiscard]] int TryCreateStream(
      const base::WeakHandle<SpdyStreamRequest>& request,
      base::WeakHandle<SpdyStream>* stream);
  void CancelStreamRequest(const SpdyStreamRequest* request);
  size_t num_active_streams() const { return active_streams_.size(); }
  size_t num_created_streams() const { return created_streams_.size(); }
  size_t pending_create_stream_queue_size(NetRequestPriority priority) const;
  bool IsStreamActive(uint32_t stream_id) const;
  // Any active or created stream.
  // HigherLayeredPool: a stalled socket pool asks an idle session to give
  // its connection back; the session drains, so nothing is freed at once.
  [[nodiscard]] bool CloseOneIdleConnection() override;

  // Tags the socket with `tag` and takes it into the session key, only
  // while the session is available and no stream exists (nothing sent yet
  // under the old tag); returns whether it did.
  [[nodiscard]] bool ChangeSocketTag(const SocketTag& tag);

  bool is_active() const {
    return !active_streams_.empty() || !created_streams_.empty();
  }
  int32_t streams_abandoned() const { return streams_abandoned_; }

  // What streams ask of their session.
  void EnqueueStreamWrite(const base::WeakHandle<SpdyStream>& stream,
                          SpdyFrameType frame_type,
                          std::unique_ptr<SpdyBufferProducer> producer);
  std::unique_ptr<std::string> CreateHeaders(uint32_t stream_id,
                                             NetRequestPriority priority,
                                             bool fin,
                                             Http2HeaderBlock headers,
                                             NetLogSource source_dependency);
  // The next DATA frame of at most what both windows and the frame size
  // allow; null when the stream must wait (it is then queued as stalled)
  // or the session drains.
  std::unique_ptr<SpdyBuffer> CreateDataBuffer(uint32_t stream_id,
                                               const char* data,
                                               size_t length, bool fin,
                                               size_t* effective_length,
                                               bool* end_stream);
  void LogSendData(uint32_t stream_id, size_t size, bool fin);
  bool GreasedFramesEnabled() const { return greased_http2_frame_.has_value(); }
  void EnqueueGreasedFrame(const base::WeakHandle<SpdyStream>& stream);
  void CloseActiveStream(uint32_t stream_id, int status);
  void CloseCreatedStream(const base::WeakHandle<SpdyStream>& stream,
                          int status);
  // Sends RST_STREAM, then closes the stream if it is still active.
  void ResetStream(uint32_t stream_id, NetError error,
                   const std::string& description);
  void SendStreamWindowUpdate(uint32_t stream_id, uint32_t delta);
  void UpdateStreamPriority(SpdyStream* stream, NetRequestPriority old_priority,
                            NetRequestPriority new_priority);
  bool IsSendStalled() const { return session_send_window_size_ == 0; }
  base::TimeDelta time_to_buffer_small_window_updates() const {
    return time_to_buffer_small_window_updates_;
  }
  base::MonotonicClockSource* clock() const { return clock_; }

  // SpdyFramerVisitor:
  void OnError(Http2DecoderError error) override;
  void OnStreamError(uint32_t stream_id,
                     const std::string& description) override;
  void OnHeaders(uint32_t stream_id, bool has_priority, int weight,
                 uint32_t parent_stream_id, bool exclusive, bool fin,
                 Http2HeaderBlock headers,
                 base::MonotonicTime recv_first_byte_time) override;
  void OnDataFrameHeader(uint32_t stream_id, size_t length, bool fin) override;
  void OnStreamFrameData(uint32_t stream_id, const char* data,
                         size_t length) override;
  void OnStreamEnd(uint32_t stream_id) override;
  void OnStreamPadding(uint32_t stream_id, size_t length) override;
  void OnSettings() override;
  void OnSetting(uint16_t id, uint32_t value) override;
  void OnSettingsAck() override;
  void OnSettingsEnd() override;
  void OnPing(uint64_t unique_id, bool is_ack) override;
  void OnRstStream(uint32_t stream_id, uint32_t error_code) override;
  void OnGoAway(uint32_t last_accepted_stream_id, uint32_t error_code,
                std::string_view debug_data) override;
  void OnWindowUpdate(uint32_t stream_id, uint32_t delta) override;
  void OnPushPromise(uint32_t stream_id, uint32_t promised_stream_id,
                     Http2HeaderBlock headers) override;
  void OnAltSvc(uint32_t stream_id, std::string_view origin,
                std::string_view value) override;
  [[nodiscard]] bool OnUnknownFrame(uint32_t stream_id,
                                    uint8_t frame_type) override;
  // The origin an ALTSVC frame on the connection or on a stream speaks
  // for, or none when the frame must be ignored.
  std::optional<url::SchemeHostPortTuple> ConnectionAltSvcTarget(
      std::string_view origin) const;
  std::optional<url::SchemeHostPortTuple> StreamAltSvcTarget(
      uint32_t stream_id, std::string_view origin) const;

  // SpdyFramerDebugVisitor:
  void OnSendCompressedFrame(uint32_t stream_id, uint8_t type,
                             size_t payload_length,
                             size_t frame_length) override;
  void OnReceiveCompressedFrame(uint32_t stream_id, uint8_t type,
                                size_t frame_length) override;

 private:
  enum ReadState { READ_STATE_DO_READ = 0, READ_STATE_DO_READ_COMPLETE = 1 };
  enum WriteState {
    WRITE_STATE_IDLE = 0,
    WRITE_STATE_DO_WRITE = 1,
    WRITE_STATE_DO_WRITE_COMPLETE = 2,
  };

  void InitializeInternal(SpdySessionOwner* owner);
  void SendInitialData();

  void PumpReadLoop(ReadState expected_read_state, int result);
  [[nodiscard]] int ReadLoop(ReadState expected_read_state, int result);
  [[nodiscard]] int DoSocketRead();
  [[nodiscard]] int OnSocketReadDone(int result);

  void MaybePostWriteLoop();
  void PumpWriteLoop(WriteState expected_write_state, int result);
  [[nodiscard]] int DoWrite();
  // Makes the next queued frame the write in flight (none when it was the
  // HEADERS of a stream that is gone); false when the queue was empty.
  [[nodiscard]] bool TakeNextWrite();
  [[nodiscard]] int OnSocketWriteDone(int result);
  void ResetInFlightWrite();

  void EnqueueWrite(NetRequestPriority priority, uint8_t frame_type,
                    std::unique_ptr<SpdyBufferProducer> producer,
                    base::WeakHandle<SpdyStream> stream,
                    TrafficAnnotation traffic_annotation);
  // A PRIORITY frame for a stream whose place in the dependency tree
  // changed.
  void EnqueuePriorityFrame(uint32_t stream_id, uint32_t dependency_id,
                            int weight, bool exclusive);
  void EnqueueSessionWrite(NetRequestPriority priority, SpdyFrameType type,
                           std::unique_ptr<std::string> frame);
  void EnqueueGreasedSessionFrame(NetRequestPriority priority);
  void EnqueueResetStreamFrame(uint32_t stream_id,
                               NetRequestPriority priority,
                               SpdyErrorCode error_code,
                               const std::string& description);

  void DrainSession(NetError error, std::string_view description,
                    bool force_send_go_away = false);
  void DoDrainSessionAsync(NetError error, std::string description);

  void HandleSetting(uint16_t id, uint32_t value);

  void PlanToCheckPingStatus();
  void CheckPingStatus(base::MonotonicTime last_check_time);
  void MaybeCheckConnectionStatus();
  void CheckConnectionStatus();

  void IncreaseSendWindowSize(int32_t delta_window_size);
  void DecreaseRecvWindowSize(int32_t delta_window_size);
  void IncreaseRecvWindowSize(int32_t delta_window_size);
  void OnReadBufferConsumed(size_t consume_size,
                            SpdyBuffer::ConsumeSource source);
  void SendWindowUpdateFrame(uint32_t stream_id, uint32_t delta_window_size,
                             NetRequestPriority priority);
  // The events of a change of the session receive window and of a
  // WINDOW_UPDATE sent, the same for the start-up frame as for later ones.
  void LogRecvWindowUpdate(int32_t delta_window_size);
  void LogSendWindowUpdate(uint32_t stream_id, uint32_t delta_window_size);
  void RecordProtocolErrorHistogram(int details);
  // The session's counts, once, at destruction.
  void RecordHistograms();

  struct PendingStreamRequest {
    base::WeakHandle<SpdyStreamRequest> request;
    base::MonotonicTime queued_at;
  };
  SpdyStream* GetActiveStream(uint32_t stream_id) const;
  base::WeakHandle<SpdyStreamRequest> NextPendingRequest();
  void ProcessPendingStreamRequests();
  void CompletePendingRequest(base::WeakHandle<SpdyStreamRequest> request);
  void ActivateCreatedStream(SpdyStream* stream);
  void CloseActiveStreamEntry(uint32_t stream_id, int status);
  void DeleteStream(std::unique_ptr<SpdyStream> stream, int status);
  void UpdateStreamsSendWindowSize(int32_t delta);
  void QueueSendStalledStream(const SpdyStream& stream);
  void ResumeSendStalledStreams();
  void OnWriteBufferConsumed(size_t frame_payload_size, size_t consume_size,
                             SpdyBuffer::ConsumeSource source);
  void LogStreamAbandoned(const SpdyStream& stream, NetError status);
  void LogStreamError(const SpdyStream& stream, NetError error,
                      const char* description);
  void OnStreamWindowUpdate(uint32_t stream_id, uint32_t delta);

  bool in_io_loop_ = false;
  bool in_confirm_handshake_ = false;
  std::vector<NetCompletionCallback> waiting_for_confirmation_callbacks_;
  // Rebuilt only by ChangeSocketTag.
  SpdySessionKey spdy_session_key_;
  TlsHostSecurityPolicy* const transport_security_state_;
  HttpServerProperties* const http_server_properties_;
  const bool http2_enabled_;
  const bool quic_enabled_;
  const std::vector<QuicVersion> supported_quic_versions_;
  std::set<SpdySessionKey> pooled_aliases_;
  SpdySessionOwner* owner_ = nullptr;
  std::unique_ptr<StreamSocket> socket_;
  // The pooled handle `socket_` came from; it gets the socket back on
  // destruction.
  std::unique_ptr<StreamSocketHandle> socket_handle_;
  NetBufferRef<NetBuffer> read_buffer_;
  uint32_t stream_hi_water_mark_ = 1;

  SpdyWriteQueue write_queue_;
  // One frame of the write in flight. Its stream, if still alive, learns of
  // its bytes as they go and of the frame once the last byte has gone.
  struct InFlightFrame {
    std::unique_ptr<SpdyBuffer> buffer;
    uint8_t frame_type = 0;
    size_t frame_size = 0;
    base::WeakHandle<SpdyStream> stream;
  };
  // The frame of the write in flight and its bytes not yet written. Frames
  // are produced one at a time, as the socket takes them, so a frame of
  // higher priority queued meanwhile waits for one frame at most and each
  // socket write (and its net-log entry) is one frame.
  std::optional<InFlightFrame> in_flight_frame_;
  NetBufferRef<ConsumableNetBuffer> in_flight_bytes_;
  TrafficAnnotation in_flight_write_traffic_annotation_;

  std::unique_ptr<SpdyFramerAdapter> buffered_spdy_framer_;

  AvailabilityState availability_state_ = STATE_AVAILABLE;
  ReadState read_state_ = READ_STATE_DO_READ;
  WriteState write_state_ = WRITE_STATE_IDLE;
  NetError error_on_close_ = OK;
  NetError error_on_unavailable_ = OK;

  const SettingsMap initial_settings_;
  bool deprecate_http2_priorities_ = false;
  bool settings_frame_received_ = false;
  size_t max_concurrent_streams_ = kDefaultMaxConcurrentStreams;

  bool ping_in_flight_ = false;
  base::OneShotTimer heartbeat_timer_;
  base::TimeDelta heartbeat_interval_;
  int broken_connection_detection_requests_ = 0;
  bool check_ping_status_pending_ = false;
  uint64_t next_ping_id_ = 1;
  base::MonotonicTime last_ping_sent_time_;
  base::MonotonicTime last_read_time_;
  size_t last_compressed_frame_len_ = 0;

  int32_t session_send_window_size_ = 0;
  const int32_t session_max_recv_window_size_;
  const size_t session_max_queued_capped_frames_;
  int32_t session_recv_window_size_ = 0;
  int32_t session_unacked_recv_window_bytes_ = 0;
  base::MonotonicTime last_recv_window_update_;
  const base::TimeDelta time_to_buffer_small_window_updates_ =
      base::TimeDelta::FromSeconds(5);

  int32_t stream_initial_send_window_size_ = kDefaultInitialWindowSize;
  const uint32_t max_header_table_size_;
  const int32_t stream_max_recv_window_size_;

  SourcedNetLog net_log_;
  const bool send_initial_data_;
  const bool enable_http2_settings_grease_;
  const std::optional<GreasedHttp2Frame> greased_http2_frame_;
  const bool enable_ping_based_connection_checking_;
  // How long a silent connection is trusted before a PING goes first, and
  // how long a PING may stay unanswered while nothing is read.
  const base::TimeDelta connection_at_risk_of_loss_time_ =
      base::TimeDelta::FromSeconds(10);
  const base::TimeDelta hung_interval_ = base::TimeDelta::FromSeconds(10);
  bool support_websocket_ = false;
  const bool end_stream_with_data_frame_;
  const SessionCreationInitiator session_creation_initiator_;
  base::MonotonicClockSource* const clock_;

  struct OriginLess {
    bool operator()(const url::SchemeHostPortTuple& a,
                    const url::SchemeHostPortTuple& b) const;
  };
  std::map<url::SchemeHostPortTuple, std::string, OriginLess>
      accept_ch_entries_received_via_alps_;

  std::optional<std::string> drain_description_;
  NetError drain_error_ = OK;
  std::optional<std::pair<uint32_t, std::string>> goaway_record_;
  uint32_t last_good_stream_id_ = 0;

  std::deque<PendingStreamRequest> pending_create_stream_queues_[6];
  std::map<uint32_t, std::unique_ptr<SpdyStream>> active_streams_;
  std::map<SpdyStream*, std::unique_ptr<SpdyStream>> created_streams_;
  std::deque<uint32_t> stream_send_unstall_queue_[6];
  Http2PriorityDependencies priority_dependencies_;
  int32_t streams_initiated_count_ = 0;
  int32_t streams_abandoned_ = 0;

  base::WeakHandleFactory<MultiplexedSession> multiplexed_weak_factory_{this};
  base::WeakHandleFactory<SpdySession> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SPDY_SPDY_SESSION_H_
