#include "net/quic/quic_context.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "net/quic/quic_monotonic_clock.h"

namespace net {
namespace {

// Every default of a fresh context's parameters. Durations are in
// microseconds, flags as 0 or 1.
TEST(QuicContextTest, DefaultParams) {
  QuicContext context;
  const QuicParams& p = *context.params();
  constexpr int64_t kSecond = 1000 * 1000;
  const struct {
    std::string_view field;
    int64_t value;
    int64_t expected;
  } kCases[] = {
      {"max_packet_length", int64_t(p.max_packet_length), 1250},
      {"additional_proxy_max_packet_length",
       int64_t(p.additional_proxy_max_packet_length), 100},
      {"max_server_configs_stored_in_properties",
       int64_t(p.max_server_configs_stored_in_properties), 0},
      {"force_quic_on_all_origins", p.force_quic_on_all_origins, 0},
      {"allow_unknown_roots_for_webtransport",
       p.allow_unknown_roots_for_webtransport, 0},
      {"optimize_socket_receive", p.optimize_socket_receive, 0},
      {"retry_without_alt_svc_on_quic_errors",
       p.retry_without_alt_svc_on_quic_errors, 1},
      {"close_sessions_on_ip_change", p.close_sessions_on_ip_change, 0},
      {"goaway_sessions_on_ip_change", p.goaway_sessions_on_ip_change, 0},
      {"idle_connection_timeout", p.idle_connection_timeout.InMicroseconds(),
       30 * kSecond},
      {"reduced_ping_timeout", p.reduced_ping_timeout.InMicroseconds(),
       15 * kSecond},
      {"retransmittable_on_wire_timeout",
       p.retransmittable_on_wire_timeout.InMicroseconds(), 0},
      {"max_time_before_crypto_handshake",
       p.max_time_before_crypto_handshake.InMicroseconds(), 10 * kSecond},
      {"max_idle_time_before_crypto_handshake",
       p.max_idle_time_before_crypto_handshake.InMicroseconds(), 5 * kSecond},
      {"migrate_sessions_on_network_change_v2",
       p.migrate_sessions_on_network_change_v2, 0},
      {"migrate_sessions_early_v2", p.migrate_sessions_early_v2, 0},
      {"retry_on_alternate_network_before_handshake",
       p.retry_on_alternate_network_before_handshake, 0},
      {"migrate_idle_sessions", p.migrate_idle_sessions, 0},
      {"allow_port_migration", p.allow_port_migration, 1},
      {"idle_session_migration_period",
       p.idle_session_migration_period.InMicroseconds(), 30 * kSecond},
      {"multi_port_probing_interval", p.multi_port_probing_interval, 0},
      {"max_time_on_non_default_network",
       p.max_time_on_non_default_network.InMicroseconds(), 128 * kSecond},
      {"max_num_migrations_to_non_default_network_on_write_error",
       p.max_num_migrations_to_non_default_network_on_write_error, 5},
      {"max_num_migrations_to_non_default_network_on_path_degrading",
       p.max_num_migrations_to_non_default_network_on_path_degrading, 5},
      {"allow_server_migration", p.allow_server_migration, 1},
      {"estimate_initial_rtt", p.estimate_initial_rtt, 0},
      {"initial_rtt_for_handshake",
       p.initial_rtt_for_handshake.InMicroseconds(), 0},
      {"disable_tls_zero_rtt", p.disable_tls_zero_rtt, 0},
      {"crypto_config_option", p.crypto_config_option, 1},
      {"enable_origin_frame", p.enable_origin_frame, 1},
      {"enable_origin_frame_pooling", p.enable_origin_frame_pooling, 1},
      {"ignore_ip_matching_when_noip", p.ignore_ip_matching_when_noip, 0},
      {"disable_sni_for_maker_hosts", p.disable_sni_for_maker_hosts, 0},
      {"allow_remote_alt_svc", p.allow_remote_alt_svc, 1},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.expected, c.value) << c.field;

  EXPECT_EQ(std::vector<QuicVersion>{kQuicVersionRfcV1}, p.supported_versions);
  EXPECT_EQ("RFCv1", QuicVersionToString(p.supported_versions.front()));
  EXPECT_TRUE(p.origins_to_force_quic_on.empty());
  EXPECT_TRUE(p.connection_options.empty());
  EXPECT_TRUE(p.client_connection_options.empty());
}

struct FixedTicks : base::MonotonicClockSource {
  base::MonotonicTime Now() override { return ticks; }
  base::MonotonicTime ticks;
};
struct FixedWall : base::WallClockSource {
  base::WallTime Now() override { return wall; }
  base::WallTime wall;
};

// The QUIC clock: both monotonic readings are the monotonic clock's; the
// wall reading counts from 1970 and saturates below it.
TEST(QuicContextTest, ClockReadings) {
  FixedTicks ticks;
  ticks.ticks = base::MonotonicTime::FromMicroseconds(123456789);
  FixedWall wall;
  const QuicMonotonicClock clock(&ticks, &wall);
  EXPECT_EQ(123456789, clock.Now().ToMicroseconds());
  EXPECT_EQ(123456789, clock.ApproximateNow().ToMicroseconds());
  const struct {
    base::WallTime wall;
    int64_t unix_us;
  } kCases[] = {
      {base::WallTime::UnixEpoch(), 0},
      {base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(1), 1000000},
      {base::WallTime(), -base::WallTime::kUnixEpochMicroseconds},
      {base::WallTime::FromMicroseconds(std::numeric_limits<int64_t>::min() + 1),
       std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : kCases) {
    wall.wall = c.wall;
    EXPECT_EQ(c.unix_us, clock.WallNow().ToUNIXMicroseconds())
        << c.wall.ToMicroseconds();
  }
}

// A context's helper hands out the process clock and random source, and
// one allocator whatever helper asks.
TEST(QuicContextTest, HelperOverTheProcessClockAndRandomSource) {
  QuicContext context;
  EXPECT_EQ(QuicMonotonicClock::GetInstance(), context.clock());
  EXPECT_EQ(QuicRandom::GetInstance(), context.random_generator());
  QuicConnectionHelper other(context.clock(), context.random_generator());
  QuicBufferAllocator* allocator =
      context.helper()->GetStreamSendBufferAllocator();
  ASSERT_TRUE(allocator);
  EXPECT_EQ(allocator, other.GetStreamSendBufferAllocator());
  char* buffer = allocator->New(16);
  allocator->Delete(buffer);
  uint8_t bytes[2][16] = {};
  context.random_generator()->RandBytes(bytes[0], sizeof(bytes[0]));
  context.random_generator()->RandBytes(bytes[1], sizeof(bytes[1]));
  EXPECT_NE(0, memcmp(bytes[0], bytes[1], sizeof(bytes[0])))
      << "two draws of 128 bits differ";
}

}  // namespace
}  // namespace net
