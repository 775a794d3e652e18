// FakeSSLClientSocket: makes a plain TCP connection look, to the network
// in between, like the start of a TLS connection. After the TCP connect it
// sends one fixed ClientHello, requires the peer's reply to be exactly one
// fixed ServerHello record, and then passes payload through unencrypted.
// The peer of this disguise sends the same fixed bytes
// (FakeSSLServerHello). Network thread only.

#ifndef COMPONENTS_WEBRTC_FAKE_SSL_CLIENT_SOCKET_H_
#define COMPONENTS_WEBRTC_FAKE_SSL_CLIENT_SOCKET_H_

#include <cstdint>
#include <memory>
#include <span>

#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/socket/stream_socket.h"

namespace net {

class FakeSSLClientSocket : public StreamSocket {
 public:
  // The 72 bytes sent and the 79 bytes required in reply.
  static std::span<const uint8_t> FakeSSLClientHello();
  static std::span<const uint8_t> FakeSSLServerHello();

  // `transport_socket` is not yet connected; it must not be null.
  explicit FakeSSLClientSocket(std::unique_ptr<StreamSocket> transport_socket);
  ~FakeSSLClientSocket() override;

  // ByteSocket:
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
           NetCompletionCallback callback) override;
  [[nodiscard]] int ReadWhenReady(NetBuffer* buf, int buf_len,
                    NetCompletionCallback callback) override;
  int CancelReadWhenReady() override;
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len, NetCompletionCallback callback,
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
  [[nodiscard]] bool GetTlsInfo(SSLInfo* info) override;
  void TlsCertRequestInfo(SSLCertRequestInfo* info) override;
  int64_t TotalReceivedBytes() const override;
  void ApplyTag(const SocketTag& tag) override;

 private:
  enum HandshakeState {
    STATE_NONE,
    STATE_CONNECT,
    STATE_SEND_CLIENT_HELLO,
    STATE_VERIFY_SERVER_HELLO,
  };

  [[nodiscard]] int DoHandshakeLoop();
  [[nodiscard]] int DoConnect();
  void OnConnectDone(int result);
  [[nodiscard]] int DoSendClientHello();
  void ProcessSendClientHelloDone(size_t written);
  void OnSendClientHelloDone(int result);
  [[nodiscard]] int DoVerifyServerHello();
  [[nodiscard]] int ProcessVerifyServerHelloDone(size_t read);
  void OnVerifyServerHelloDone(int result);
  void FinishConnect(int result);

  std::unique_ptr<StreamSocket> transport_socket_;
  HandshakeState next_handshake_state_ = STATE_NONE;
  bool handshake_completed_ = false;
  NetCompletionCallback user_connect_callback_;
  NetBufferRef<ConsumableNetBuffer> write_buf_;
  NetBufferRef<ConsumableNetBuffer> read_buf_;
  base::WeakHandleFactory<FakeSSLClientSocket> weak_factory_{this};
};

}  // namespace net

#endif  // COMPONENTS_WEBRTC_FAKE_SSL_CLIENT_SOCKET_H_
