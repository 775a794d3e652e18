// What a QUIC client session asks of the session pool that owns it, and
// of the connectivity observers the pool registers with it. Small
// interfaces, so a session runs under a test owner as under the pool.

#ifndef NET_QUIC_QUIC_CLIENT_SESSION_OWNER_H_
#define NET_QUIC_QUIC_CLIENT_SESSION_OWNER_H_

#include <memory>
#include <set>
#include <string>

#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_handle.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_connection.h"
#include "net/quic/quic_session_key.h"
#include "net/quic/quic_spdy_client_session_base.h"

namespace net {

class DatagramClientSocket;
class QuicClientSession;

class QuicClientSessionOwner {
 public:
  virtual ~QuicClientSessionOwner() = default;
  // No new request gets the session; it stays alive.
  virtual void OnSessionGoingAway(QuicClientSession* session) = 0;
  // Destroys the session before returning.
  virtual void OnSessionClosed(QuicClientSession* session) = 0;
  virtual void OnSessionBlackholed(QuicClientSession* session) = 0;
  virtual void SetQuicWorkedOnCurrentNetwork(bool worked) = 0;
  // Empty when the pool has no aliases for `key`.
  virtual std::set<std::string> GetDnsAliasesForSessionKey(
      const QuicSessionKey& key) const = 0;
  // When true every stream request waits for handshake confirmation.
  virtual bool RequireConfirmationForAllStreams() const = 0;

  // Paths for migration and probing.
  // The first connected network other than `network`; -1 when none.
  virtual NetworkHandle PickAlternateNetwork(NetworkHandle network) = 0;
  // An unconnected UDP socket whose net-log events refer to the source of
  // `net_log` (the job's or the session's).
  virtual std::unique_ptr<DatagramClientSocket> CreateSocket(
      const SourcedNetLog& net_log) = 0;
  // Connects `socket` to `peer` bound to `network` (-1: the default
  // network) and reports 0 or an error through `callback`.
  virtual void ConnectAndConfigureSocket(NetCompletionCallback callback,
                                         DatagramClientSocket* socket,
                                         const IPEndPoint& peer,
                                         NetworkHandle network) = 0;
  // The synchronous form: 0 or an error.
  [[nodiscard]] virtual int ConfigureSocket(DatagramClientSocket* socket,
                                            const IPEndPoint& peer,
                                            NetworkHandle network) = 0;
  virtual std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) = 0;
  // The session announced more origins in an ORIGIN frame.
  virtual void OnOriginFrame(QuicClientSession* /*session*/) {}
};

// Makes a session's crypto stream. It belongs to the pool's machinery; the
// tests give a scripted one.
class QuicCryptoClientStreamFactory {
 public:
  virtual ~QuicCryptoClientStreamFactory() = default;
  virtual std::unique_ptr<QuicCryptoClientStream> CreateQuicCryptoClientStream(
      const QuicServerId& server_id, QuicSpdyClientSessionBase* session) = 0;
};
using QuicCryptoStreamFactory = QuicCryptoClientStreamFactory;

class QuicConnectivityObserver {
 public:
  virtual ~QuicConnectivityObserver() = default;
  virtual void OnSessionRegistered(QuicClientSession* session,
                                   NetworkHandle network) = 0;
  virtual void OnSessionClosedAfterHandshake(QuicClientSession* session,
                                             NetworkHandle network,
                                             ConnectionCloseSource source,
                                             QuicErrorCode error) = 0;
  virtual void OnSessionRemoved(QuicClientSession* session) = 0;
  virtual void ReportPathDegrading(QuicClientSession* /*session*/,
                                   NetworkHandle /*network*/) {}
  virtual void ReportPathResumed(QuicClientSession* /*session*/,
                                 NetworkHandle /*network*/) {}
  virtual void ReportWriteError(QuicClientSession* /*session*/,
                                NetworkHandle /*network*/, int /*error*/) {}
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CLIENT_SESSION_OWNER_H_
