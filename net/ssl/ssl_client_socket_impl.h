// The TLS client socket over BoringSSL. See ssl_client_socket.h for the
// contract; this is the state machine behind it.

#ifndef NET_SSL_SSL_CLIENT_SOCKET_IMPL_H_
#define NET_SSL_SSL_CLIENT_SOCKET_IMPL_H_

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/base/host_port_pair.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/cert_verify_result.h"
#include "net/ssl/openssl_ssl_util.h"
#include "net/ssl/socket_bio_adapter.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_session_cache.h"
#include "net/ssl/ssl_client_socket.h"
#include "net/ssl/ssl_private_key.h"

namespace net {

// For tests: while alive, every handshake I/O completion is timed
// (`always_time`) or none is, instead of one in 1000. Scopes nest; each
// restores what it found.
class ScopedHandshakeTimingSamplingForTesting {
 public:
  explicit ScopedHandshakeTimingSamplingForTesting(bool always_time);
  // Copying is deleted because a copied scope would restore the same earlier value a second time,
  // possibly after another scope had changed it.
  ScopedHandshakeTimingSamplingForTesting(
      const ScopedHandshakeTimingSamplingForTesting&) = delete;
  ScopedHandshakeTimingSamplingForTesting& operator=(
      const ScopedHandshakeTimingSamplingForTesting&) = delete;
  ~ScopedHandshakeTimingSamplingForTesting();

 private:
  const int previous_;
};

class SSLClientSocketImpl : public SSLClientSocket,
                            public SocketBIOAdapter::Delegate {
 public:
  // Takes ownership of stream_socket and keeps its own copies of the host and the configuration.
  // context is held as a raw pointer, so it has to outlive the socket.
  SSLClientSocketImpl(SSLClientContext* context,
                      std::unique_ptr<StreamSocket> stream_socket,
                      const HostAndPort& host_and_port,
                      const SSLConfig& ssl_config);
  ~SSLClientSocketImpl() override;

  // ByteSocket:
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int ReadWhenReady(NetBuffer* buf, int buf_len,
                                  NetCompletionCallback callback) override;
  // After this the callback given to ReadWhenReady does not run. Data that arrives later is not
  // lost: a following Read returns it.
  int CancelReadWhenReady() override;
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t size) override;
  [[nodiscard]] int SetSendBufferSize(int32_t size) override;

  // StreamSocket:
  void SetPreConnectHook(PreConnectHook hook) override;
  [[nodiscard]] int Connect(NetCompletionCallback callback) override;
  [[nodiscard]] int ConfirmReady(NetCompletionCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndNoData() const override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;
  const SourcedNetLog& GetNetLog() const override;
  bool WasUsed() const override;
  int NegotiatedProtocol() const override;
  std::optional<std::string> NegotiatedAppSettings() const override;
  bool GetTlsInfo(SSLInfo* info) override;
  void TlsCertRequestInfo(SSLCertRequestInfo* info) override;
  int64_t TotalReceivedBytes() const override;
  void ApplyTag(const SocketTag& tag) override;

  // SSLClientSocket:
  [[nodiscard]] int ExportKeyingMaterial(
      std::string_view label, std::optional<std::span<const uint8_t>> context,
      std::span<uint8_t> out) override;
  // Of use after Connect has ended in ERR_ECH_NOT_NEGOTIATED: the result can go into
  // ech_config_list of a new socket's SSLConfig.
  std::vector<uint8_t> EchRetryConfigs() override;
  std::vector<std::vector<uint8_t>> ServerTrustAnchorIds() override;

  // SocketBIOAdapter::Delegate:
  void OnReadReady() override;
  void OnWriteReady() override;

 private:
  class SSLContext;
  friend class SSLContext;

  enum State { STATE_NONE, STATE_HANDSHAKE, STATE_HANDSHAKE_COMPLETE };

  [[nodiscard]] int Init();
  SSLClientSessionCache::Key GetSessionCacheKey(
      std::optional<IPAddress> dest_ip_addr) const;
  [[nodiscard]] int DoHandshakeLoop(int last_io_result);
  [[nodiscard]] int DoHandshake();
  [[nodiscard]] int DoHandshakeComplete(int result);
  void DoPeek();
  void OnHandshakeIOComplete(int result);
  void LogConnectEndEvent(int result);
  // OpenSSL keeps its errors in a per-thread queue, so this has to run right after the failing
  // call, on the same thread, before another library call adds to the queue or clears it.
  [[nodiscard]] int MapLastOpenSSLError(int ssl_error, OpenSSLErrorInfo* info);

  [[nodiscard]] int DoPayloadRead(NetBuffer* buf, int buf_len);
  [[nodiscard]] int DoPayloadWrite();
  void RetryAllOperations();

  // Library callbacks.
  ssl_verify_result_t VerifyCert();
  ssl_verify_result_t HandleVerifyResult();
  void OnVerifyComplete(int result);
  [[nodiscard]] int ClientCertRequestCallback(SSL* ssl);
  // BoringSSL lets signing be asynchronous. When the sign callback returns ssl_private_key_retry
  // the handshake pauses, and driving it again calls the complete callback in place of this one.
  // out has room for max_out bytes; *out_len must be set to the size written.
  ssl_private_key_result_t PrivateKeySignCallback(uint8_t* out,
                                                  size_t* out_len,
                                                  size_t max_out,
                                                  uint16_t algorithm,
                                                  const uint8_t* in,
                                                  size_t in_len);
  ssl_private_key_result_t PrivateKeyCompleteCallback(uint8_t* out,
                                                      size_t* out_len,
                                                      size_t max_out);
  void OnPrivateKeyComplete(int error, std::vector<uint8_t> signature);
  // The return value decides ownership: with 1 the callback has taken over the reference to
  // session, with 0 the library keeps it and releases it. A mismatch leaks the session or frees it
  // twice.
  [[nodiscard]] int NewSessionCallback(SSL_SESSION* session);
  void MessageCallback(int is_write, int content_type, const void* buf,
                       size_t len);

  NetCompletionCallback user_connect_callback_;
  NetCompletionCallback user_read_callback_;
  NetCompletionCallback user_write_callback_;
  NetBufferRef<NetBuffer> user_read_buf_;
  int user_read_buf_len_ = 0;
  NetBufferRef<NetBuffer> user_write_buf_;
  int user_write_buf_len_ = 0;

  bool handled_early_data_result_ = false;
  // kNoPendingResult: no deferred read result.
  int pending_read_error_;
  int pending_read_ssl_error_ = SSL_ERROR_NONE;
  OpenSSLErrorInfo pending_read_error_info_;

  X509CertificateRef server_cert_;
  CertVerifyResult server_cert_verify_result_;
  bool completed_connect_ = false;
  bool was_ever_used_ = false;

  SSLClientContext* const context_;
  size_t ssl_client_session_cache_generation_ = 0;
  std::unique_ptr<CertVerifierRequest> cert_verifier_request_;
  // Has no initializer here, so the constructor has to set it before any read; the same goes for
  // pending_read_error_ and signature_result_.
  int cert_verification_result_;

  // Members are destroyed in reverse order of declaration: whatever is still held then goes
  // transport_adapter_ first, stream_socket_ next and ssl_ last. Moving a line changes that order.
  bssl::UniquePtr<SSL> ssl_;
  std::unique_ptr<StreamSocket> stream_socket_;
  std::unique_ptr<SocketBIOAdapter> transport_adapter_;
  // Const, like ssl_config_: one socket serves one destination with one configuration, and trying
  // other settings, such as a new ECH list, takes a new socket.
  const HostAndPort host_and_port_;
  const SSLConfig ssl_config_;

  State next_handshake_state_ = STATE_NONE;
  bool in_confirm_handshake_ = false;
  bool peek_complete_ = false;
  bool disconnected_ = false;
  bool used_ech_name_override_ = false;
  NextProto negotiated_protocol_ = NextProto::kProtoUnknown;
  bool certificate_requested_ = false;

  // OnPrivateKeyComplete receives the signature in a call of its own, while the library offers its
  // out buffer only in the two signing callbacks; this member and signature_ bridge the gap.
  int signature_result_;
  std::vector<uint8_t> signature_;

  bool pkp_bypassed_ = false;
  bool is_fatal_cert_error_ = false;
  bool send_client_cert_ = false;
  X509CertificateRef client_cert_;
  SSLPrivateKeyRef client_private_key_;

  SourcedNetLog net_log_;
  // Declared last so that it is destroyed first: handles made from it lapse before any other
  // member is gone, and a late callback bound to one finds no half-destroyed socket.
  base::WeakHandleFactory<SSLClientSocketImpl> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SSL_SSL_CLIENT_SOCKET_IMPL_H_
