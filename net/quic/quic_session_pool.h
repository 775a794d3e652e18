// QuicSessionPool: the owner of a network session's QUIC sessions. Only a
// shell until QUIC joins the network stack: the HTTP session constructs
// it, closes it and dumps it; it never holds a session.

#ifndef NET_QUIC_QUIC_SESSION_POOL_H_
#define NET_QUIC_QUIC_SESSION_POOL_H_

#include <string_view>

#include "base/values.h"

namespace net {

class QuicSessionPool {
 public:
  QuicSessionPool() = default;
  QuicSessionPool(const QuicSessionPool&) = delete;
  QuicSessionPool& operator=(const QuicSessionPool&) = delete;
  ~QuicSessionPool() = default;

  // Closes every session with `error` and the QUIC error code.
  void CloseAllSessions(int /*error*/, int /*quic_error*/) {}
  // The dump of the network-log view: no sessions.
  base::ListValue QuicSessionPoolInfoToValue() const { return {}; }
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_POOL_H_
