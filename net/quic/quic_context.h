// QuicParams: the QUIC settings of a URL request context, copied by the
// QUIC session pool when it is built. QuicContext: the owner of one such
// record per URL request context, changed by its owner before any pool
// reads it.

#ifndef NET_QUIC_QUIC_CONTEXT_H_
#define NET_QUIC_QUIC_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/feature_list.h"
#include "base/time/time.h"
#include "net/base/host_port_pair.h"
#include "net/quic/quic_connection_helper.h"
#include "net/quic/quic_version.h"

namespace net {

// Raise the idle timeout of every connection from 30 s to 300 s.
extern const base::Feature kQuicLongerIdleConnectionTimeout;
// Migrate sessions on platform network notifications.
extern const base::Feature kMigrateSessionsOnNetworkChangeV2;

struct QuicParams {
  QuicParams();
  QuicParams(const QuicParams&);
  QuicParams& operator=(const QuicParams&);
  ~QuicParams();

  // Offered versions, most preferred first.
  std::vector<QuicVersion> supported_versions = DefaultSupportedQuicVersions();
  size_t max_packet_length = 1250;
  // Added to `max_packet_length` for sessions to a QUIC proxy server.
  size_t additional_proxy_max_packet_length = 100;
  // Non-zero: each new session keeps its server's crypto state in the
  // server properties.
  size_t max_server_configs_stored_in_properties = 0;
  bool force_quic_on_all_origins = false;
  std::set<HostAndPort> origins_to_force_quic_on;
  // Read by the WebTransport client only: any host may chain to an
  // unknown root. Off unless a caller asks, since it weakens verification.
  bool allow_unknown_roots_for_webtransport = false;
  // Tags sent to servers, and tags that only change client behaviour.
  std::vector<uint32_t> connection_options;
  std::vector<uint32_t> client_connection_options;
  // Read by the WebTransport client only.
  bool optimize_socket_receive = false;
  bool retry_without_alt_svc_on_quic_errors = true;
  // How long an alternative service stays broken after its first failure,
  // and whether later failures double that delay; unset keeps the server
  // properties' own defaults (300 s, doubling).
  std::optional<base::TimeDelta> initial_delay_for_broken_alternative_service;
  std::optional<bool> exponential_backoff_on_initial_delay;
  // Whether a main job held back for QUIC waits even when it could go at
  // once over an available HTTP/2 session.
  bool delay_main_job_with_available_spdy_session = true;
  // What an IP address change does to every session: close or drain.
  bool close_sessions_on_ip_change = false;
  bool goaway_sessions_on_ip_change = false;
  base::TimeDelta idle_connection_timeout;
  // Replaces the ping timeout once a black hole was seen.
  base::TimeDelta reduced_ping_timeout = base::TimeDelta::FromSeconds(15);
  base::TimeDelta retransmittable_on_wire_timeout;
  base::TimeDelta max_time_before_crypto_handshake =
      base::TimeDelta::FromSeconds(10);
  base::TimeDelta max_idle_time_before_crypto_handshake =
      base::TimeDelta::FromSeconds(5);
  bool migrate_sessions_on_network_change_v2;
  bool migrate_sessions_early_v2 = false;
  bool retry_on_alternate_network_before_handshake = false;
  bool migrate_idle_sessions = false;
  // The pool keeps `migrate_idle_sessions` only while this is set.
  bool allow_port_migration = true;
  base::TimeDelta idle_session_migration_period =
      base::TimeDelta::FromSeconds(30);
  // Seconds between probes of a connection's alternative path; the
  // library's default when not positive.
  int32_t multi_port_probing_interval = 0;
  base::TimeDelta max_time_on_non_default_network =
      base::TimeDelta::FromSeconds(128);
  int32_t max_num_migrations_to_non_default_network_on_write_error = 5;
  int32_t max_num_migrations_to_non_default_network_on_path_degrading = 5;
  bool allow_server_migration = true;
  bool estimate_initial_rtt = false;
  // The first round-trip estimate when nothing better is known.
  base::TimeDelta initial_rtt_for_handshake;
  // Turns TLS early data off for every crypto configuration made later.
  bool disable_tls_zero_rtt = false;
  // Copied into every crypto client configuration the pool makes.
  bool crypto_config_option = true;
  // Sessions act on ORIGIN frames, and may serve the origins announced.
  bool enable_origin_frame = true;
  bool enable_origin_frame_pooling = true;
  // A session whose server sent the "NOIP" option may serve any
  // destination it can pool.
  bool ignore_ip_matching_when_noip = false;
  // An origin's QUIC alternative service may name another host.
  bool allow_remote_alt_svc = true;
  bool disable_sni_for_maker_hosts = false;
};

// One per URL request context, owned by it.
class QuicContext {
 public:
  // The helper over the process's QUIC clock and random source.
  QuicContext();
  explicit QuicContext(std::unique_ptr<QuicConnectionHelper> helper);
  QuicContext(const QuicContext&) = delete;
  QuicContext& operator=(const QuicContext&) = delete;
  // The parameters go first, then the helper.
  virtual ~QuicContext();

  QuicConnectionHelper* helper() { return helper_.get(); }
  const QuicClock* clock() const { return helper_->GetClock(); }
  QuicRandom* random_generator() const { return helper_->GetRandomGenerator(); }
  QuicParams* params() { return &params_; }
  const QuicParams* params() const { return &params_; }

 private:
  std::unique_ptr<QuicConnectionHelper> helper_;
  QuicParams params_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CONTEXT_H_
