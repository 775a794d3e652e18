// StreamSocket: a connection-oriented ByteSocket (TCP, TLS over TCP).

#ifndef NET_SOCKET_STREAM_SOCKET_H_
#define NET_SOCKET_STREAM_SOCKET_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "net/base/ip_endpoint.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/socket.h"
#include "net/socket/socket_tag.h"

namespace net {

// Filled by TLS sockets; plain sockets have none.
struct SSLInfo;
struct SSLCertRequestInfo;

class StreamSocket : public ByteSocket {
 public:
  // Runs before each connect attempt; a result other than OK ends it.
  using PreConnectHook = base::ReusableCallback<int()>;

  ~StreamSocket() override;

  // Only sockets that support it may be given one: a fatal check otherwise.
  virtual void SetPreConnectHook(PreConnectHook hook);

  [[nodiscard]] virtual int Connect(NetCompletionCallback callback) = 0;
  // OK at once unless overridden; the callback is dropped.
  [[nodiscard]] virtual int ConfirmReady(NetCompletionCallback callback);
  virtual void Disconnect() = 0;
  virtual bool IsConnected() const = 0;
  // Connected and no unread byte waiting.
  virtual bool IsConnectedAndNoData() const = 0;
  [[nodiscard]] virtual int GetPeerAddress(IPEndPoint* address) const = 0;
  [[nodiscard]] virtual int GetLocalAddress(IPEndPoint* address) const = 0;
  virtual const SourcedNetLog& GetNetLog() const = 0;
  // Whether any byte was read or written since the socket last connected.
  virtual bool WasUsed() const = 0;
  // 0: no protocol negotiated.
  virtual int NegotiatedProtocol() const = 0;
  // No value unless overridden.
  virtual std::optional<std::string> NegotiatedAppSettings() const;
  virtual bool GetTlsInfo(SSLInfo* info) = 0;
  // Only TLS sockets answer: a fatal check otherwise.
  virtual void TlsCertRequestInfo(SSLCertRequestInfo* record);
  virtual int64_t TotalReceivedBytes() const = 0;
  virtual void ApplyTag(const SocketTag& tag) = 0;
};

}  // namespace net

#endif  // NET_SOCKET_STREAM_SOCKET_H_
