#include "net/quic/quic_connectivity_monitor.h"

#include <string>

#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace net {
namespace {

constexpr NetworkHandle kDefault = 1;
constexpr NetworkHandle kOther = 2;

// Sessions are only identities here.
QuicClientSession* Session(uintptr_t n) {
  return reinterpret_cast<QuicClientSession*>(n * 64);
}

int64_t Total(const std::string& name) {
  int64_t total = 0;
  for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

TEST(QuicConnectivityMonitorTest, WriteErrorsThatStartTheTroubleState) {
  const struct {
    int error;
    std::optional<int> in_active_state;
  } cases[] = {
      {ERR_CONNECTION_RESET, std::nullopt},
      {ERR_ADDRESS_UNREACHABLE, 2},
      {ERR_INTERNET_DISCONNECTED, 2},
      {ERR_ACCESS_DENIED, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    QuicConnectivityMonitor monitor(kDefault);
    monitor.OnSessionRegistered(Session(1), kDefault);
    monitor.OnSessionRegistered(Session(2), kDefault);
    monitor.ReportWriteError(Session(1), kDefault, c.error);
    EXPECT_EQ(c.in_active_state, monitor.sessions_in_active_state());
    monitor.OnSessionRegistered(Session(3), kDefault);
    if (c.in_active_state) {
      EXPECT_EQ(3, monitor.sessions_in_active_state());
    }
  }
}

TEST(QuicConnectivityMonitorTest, OtherNetworksAreIgnored) {
  QuicConnectivityMonitor monitor(kDefault);
  monitor.OnSessionRegistered(Session(1), kOther);
  monitor.ReportPathDegrading(Session(1), kOther);
  monitor.ReportWriteError(Session(1), kOther, ERR_ADDRESS_UNREACHABLE);
  monitor.OnSessionClosedAfterHandshake(Session(1), kOther,
                                        ConnectionCloseSource::kFromPeer,
                                        QUIC_PUBLIC_RESET);
  EXPECT_EQ(0u, monitor.num_active_sessions());
  EXPECT_EQ(0u, monitor.num_degrading_sessions());
  EXPECT_FALSE(monitor.sessions_in_active_state());
  EXPECT_EQ(0, monitor.QuicErrorCount(QUIC_PUBLIC_RESET));
}

TEST(QuicConnectivityMonitorTest, DegradationResumptionAndCloses) {
  QuicConnectivityMonitor monitor(kDefault);
  monitor.OnSessionRegistered(Session(1), kDefault);
  monitor.ReportPathDegrading(Session(1), kDefault);
  EXPECT_EQ(1u, monitor.num_degrading_sessions());
  EXPECT_EQ(1, monitor.sessions_in_active_state());
  monitor.ReportPathResumed(Session(1), kDefault);
  EXPECT_EQ(0u, monitor.num_degrading_sessions());
  EXPECT_FALSE(monitor.sessions_in_active_state());

  const struct {
    ConnectionCloseSource source;
    QuicErrorCode error;
    int counted;
  } closes[] = {
      {ConnectionCloseSource::kFromPeer, QUIC_PUBLIC_RESET, 1},
      {ConnectionCloseSource::kFromPeer, QUIC_PACKET_WRITE_ERROR, 0},
      {ConnectionCloseSource::kFromSelf, QUIC_PACKET_WRITE_ERROR, 1},
      {ConnectionCloseSource::kFromSelf, QUIC_TOO_MANY_RTOS, 1},
      {ConnectionCloseSource::kFromSelf, QUIC_PUBLIC_RESET, 0},
  };
  for (const auto& c : closes) {
    SCOPED_TRACE(c.error);
    const int before = monitor.QuicErrorCount(c.error);
    monitor.OnSessionClosedAfterHandshake(Session(1), kDefault, c.source, c.error);
    EXPECT_EQ(before + c.counted, monitor.QuicErrorCount(c.error));
  }
  monitor.OnSessionRemoved(Session(1));
  EXPECT_EQ(0u, monitor.num_active_sessions());
  monitor.OnDefaultNetworkUpdated(kOther);
  EXPECT_EQ(0, monitor.QuicErrorCount(QUIC_PUBLIC_RESET));
}

// With one active session only the first histograms are recorded; a
// disconnect of another network records nothing.
TEST(QuicConnectivityMonitorTest, HistogramsAtNetworkChange) {
  QuicConnectivityMonitor monitor(kDefault);
  monitor.OnSessionRegistered(Session(1), kDefault);
  monitor.ReportPathDegrading(Session(1), kDefault);
  const std::string active = "Net.QuicConnectivityMonitor.NumActiveQuicSessionsAtNetworkChange";
  const std::string per_session =
      "Net.QuicConnectivityMonitor.NumActiveDegradingSessions.OnIPAddressChanged";
  const std::string percentage =
      "Net.QuicConnectivityMonitor.PercentageAllDegradedSessions.OnIPAddressChanged";
  const int64_t active_before = Total(active);
  monitor.RecordConnectivityStatsToHistograms("OnNetworkDisconnected", kOther);
  EXPECT_EQ(active_before, Total(active));

  monitor.RecordConnectivityStatsToHistograms("OnIPAddressChanged",
                                              kInvalidNetworkHandle);
  EXPECT_EQ(active_before + 1, Total(active));
  EXPECT_EQ(0, Total(per_session)) << "fewer than two active sessions";
  EXPECT_EQ(1, base::GetHistogramSamplesForTesting(percentage)[100]);

  monitor.OnSessionRegistered(Session(2), kDefault);
  monitor.RecordConnectivityStatsToHistograms("OnIPAddressChanged",
                                              kInvalidNetworkHandle);
  EXPECT_EQ(1, Total(per_session));
  EXPECT_EQ(1, base::GetHistogramSamplesForTesting(percentage)[50])
      << "one degraded of the two tracked";
}

}  // namespace
}  // namespace net
