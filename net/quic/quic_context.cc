#include "net/quic/quic_context.h"

#include <utility>

#include "net/quic/quic_monotonic_clock.h"

namespace net {

constinit const base::Feature kQuicLongerIdleConnectionTimeout{
    "QuicLongerIdleConnectionTimeout", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kMigrateSessionsOnNetworkChangeV2{
    "MigrateSessionsOnNetworkChangeV2", base::FEATURE_DISABLED_BY_DEFAULT};

QuicParams::QuicParams()
    : idle_connection_timeout(base::TimeDelta::FromSeconds(
          base::IsFeatureEnabled(kQuicLongerIdleConnectionTimeout) ? 300
                                                                   : 30)),
      migrate_sessions_on_network_change_v2(
          base::IsFeatureEnabled(kMigrateSessionsOnNetworkChangeV2)) {}
QuicParams::QuicParams(const QuicParams&) = default;
QuicParams& QuicParams::operator=(const QuicParams&) = default;
QuicParams::~QuicParams() = default;

QuicContext::QuicContext()
    : QuicContext(std::make_unique<QuicConnectionHelper>(
          QuicMonotonicClock::GetInstance(), QuicRandom::GetInstance())) {}
QuicContext::QuicContext(std::unique_ptr<QuicConnectionHelper> helper)
    : helper_(std::move(helper)) {}
QuicContext::~QuicContext() = default;

}  // namespace net
