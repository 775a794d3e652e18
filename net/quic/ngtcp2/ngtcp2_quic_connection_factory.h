// The transport backend for the session pool: real QUIC connections over
// ngtcp2 on the pool's connected UDP sockets, and the crypto streams of the
// sessions over them. An HTTP network session given this factory and its
// crypto stream factory creates QUIC sessions for real.

#ifndef NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_FACTORY_H_
#define NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_FACTORY_H_

#include <memory>

#include "base/time/clock_source.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"
#include "net/quic/quic_argentor_alarm_factory.h"
#include "net/quic/quic_monotonic_clock.h"
#include "net/quic/quic_connection_factory.h"

namespace net {

class Ngtcp2QuicConnectionFactory : public QuicConnectionFactory {
 public:
  // The connections' clock; the monotonic clock when null. Not owned.
  explicit Ngtcp2QuicConnectionFactory(const QuicClock* clock = nullptr)
      : clock_(clock ? clock : &default_clock_) {}

  // Only QUIC version 1 is made; a connection needs the crypto
  // configuration (its proof verifier checks the server's chain). Each
  // connection writes through a QuicArgentorPacketWriter and runs its
  // timeouts on an alarm from this factory's alarm factory.
  std::unique_ptr<QuicConnection> CreateConnection(
      DatagramClientSocket* socket, QuicVersion version,
      QuicConnectionParams params) override;
  std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) override;

  // For HttpNetworkSessionContext::quic_crypto_client_stream_factory.
  QuicCryptoClientStreamFactory* crypto_stream_factory() {
    return &crypto_stream_factory_;
  }
  const QuicClock* clock() const { return clock_; }
  // The alarms' factory, made on the first connection's sequence.
  QuicAlarmFactory* alarm_factory();

  // How many connections were made, and the newest, for tests.
  int connections_made() const { return connections_made_; }
  Ngtcp2QuicConnection* last_connection() const { return last_connection_.get(); }

 private:
  // The QUIC clock as the writers' retry timers read it.
  class TickClock : public base::MonotonicClockSource {
   public:
    explicit TickClock(const QuicClock* clock) : clock_(clock) {}
    base::MonotonicTime Now() override {
      return base::MonotonicTime::FromMicroseconds(clock_->Now().ToMicroseconds());
    }

   private:
    const QuicClock* const clock_;
  };

  QuicMonotonicClock default_clock_;
  const QuicClock* const clock_;
  TickClock tick_clock_{clock_};
  std::unique_ptr<QuicArgentorAlarmFactory> alarm_factory_;
  Ngtcp2CryptoClientStreamFactory crypto_stream_factory_;
  int connections_made_ = 0;
  base::WeakHandle<Ngtcp2QuicConnection> last_connection_;
};

}  // namespace net

#endif  // NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_FACTORY_H_
