#include "net/quic/quic_connectivity_monitor.h"

#include <limits>
#include <string>

#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/quic/quic_argentor_client_session.h"

namespace net {

namespace {

int ClampToInt(size_t value) {
  return value > static_cast<size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(value);
}

int SaturatedIncrement(int value) {
  return value == std::numeric_limits<int>::max() ? value : value + 1;
}

void RecordCount(const std::string& name, int value) {
  base::RecordHistogramCustomCounts(name, value, 1, 100, 50);
}

int Percentage(double part, double whole) {
  const double value = part * 100.0 / whole;
  return value >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                   : static_cast<int>(value);
}

}  // namespace

void QuicConnectivityMonitor::OnDefaultNetworkUpdated(NetworkHandle network) {
  default_network_ = network;
  active_sessions_.clear();
  degrading_sessions_.clear();
  num_sessions_active_during_current_speculative_connectivity_failure_.reset();
  write_error_map_.clear();
  quic_error_map_.clear();
}

void QuicConnectivityMonitor::OnIPAddressChanged() {
  // With network handles the default-network notification covers it.
  if (NetworkChangeNotifier::NetworkHandlesSupported()) return;
  degrading_sessions_.clear();
  write_error_map_.clear();
}

void QuicConnectivityMonitor::OnSessionGoingAwayOnIPAddressChange(
    QuicClientSession* session) {
  session->RemoveConnectivityObserver(this);
}

void QuicConnectivityMonitor::RecordConnectivityStatsToHistograms(
    std::string_view notification, NetworkHandle affected_network) {
  if ((notification == "OnNetworkSoonToDisconnect" ||
       notification == "OnNetworkDisconnected") &&
      affected_network != default_network_) {
    return;
  }
  const int degrading = ClampToInt(degrading_sessions_.size());
  const auto& in_active_state =
      num_sessions_active_during_current_speculative_connectivity_failure_;
  if (in_active_state) {
    RecordCount("Net.QuicConnectivityMonitor.NumSessionsTrackedSinceSpeculativeError",
                *in_active_state);
  }
  const int active = ClampToInt(active_sessions_.size());
  RecordCount("Net.QuicConnectivityMonitor.NumActiveQuicSessionsAtNetworkChange",
              active);
  const int percentage =
      in_active_state && *in_active_state >= 1
          ? Percentage(num_all_degraded_sessions_, *in_active_state)
          : 0;
  RecordCount("Net.QuicConnectivityMonitor.NumAllSessionsDegradedAtNetworkChange",
              num_all_degraded_sessions_);
  const std::string suffix(notification);
  RecordCount("Net.QuicConnectivityMonitor.NumAllDegradedSessions." + suffix,
              num_all_degraded_sessions_);
  base::RecordHistogramExactLinear(
      "Net.QuicConnectivityMonitor.PercentageAllDegradedSessions." + suffix,
      percentage, 101);
  if (active < 2) return;
  RecordCount("Net.QuicConnectivityMonitor.NumActiveDegradingSessions." + suffix,
              degrading);
  base::RecordHistogramExactLinear(
      "Net.QuicConnectivityMonitor.PercentageActiveDegradingSessions." + suffix,
      Percentage(degrading, active), 101);
}

void QuicConnectivityMonitor::OnSessionPathDegrading(QuicClientSession* session,
                                                     NetworkHandle network) {
  if (network != default_network_) return;
  degrading_sessions_.insert(session);
  num_all_degraded_sessions_ = SaturatedIncrement(num_all_degraded_sessions_);
  active_sessions_.insert(session);
  auto& in_active_state =
      num_sessions_active_during_current_speculative_connectivity_failure_;
  if (in_active_state) {
    base::RecordHistogramCustomCounts(
        "Net.QuicConnectivityMonitor.NumWriteErrorsSeenBeforeDegradation",
        quic_error_map_[QUIC_PACKET_WRITE_ERROR], 1, 100, 50);
  } else {
    in_active_state = ClampToInt(active_sessions_.size());
  }
}

void QuicConnectivityMonitor::OnSessionResumedPostPathDegrading(
    QuicClientSession* session, NetworkHandle network) {
  if (network != default_network_) return;
  degrading_sessions_.erase(session);
  active_sessions_.insert(session);
  num_all_degraded_sessions_ = 0;
  num_sessions_active_during_current_speculative_connectivity_failure_.reset();
}

void QuicConnectivityMonitor::OnSessionEncounteringWriteError(
    QuicClientSession* session, NetworkHandle network, int error) {
  if (network != default_network_) return;
  active_sessions_.insert(session);
  ++write_error_map_[error];
  base::RecordHistogramBoolean(
      "Net.QuicConnectivityMonitor.SessionDegradedBeforeWriteError",
      degrading_sessions_.contains(session));
  auto& in_active_state =
      num_sessions_active_during_current_speculative_connectivity_failure_;
  if (!in_active_state &&
      (error == ERR_ADDRESS_UNREACHABLE || error == ERR_INTERNET_DISCONNECTED ||
       error == ERR_ACCESS_DENIED)) {
    in_active_state = ClampToInt(active_sessions_.size());
  }
}

void QuicConnectivityMonitor::OnSessionClosedAfterHandshake(
    QuicClientSession*, NetworkHandle network, ConnectionCloseSource source,
    QuicErrorCode error) {
  if (network != default_network_) return;
  const bool counted =
      source == ConnectionCloseSource::kFromPeer
          ? error == QUIC_PUBLIC_RESET
          : error == QUIC_TOO_MANY_RTOS || error == QUIC_PACKET_WRITE_ERROR;
  if (counted) ++quic_error_map_[error];
}

void QuicConnectivityMonitor::OnSessionRegistered(QuicClientSession* session,
                                                  NetworkHandle network) {
  if (network != default_network_) return;
  active_sessions_.insert(session);
  auto& in_active_state =
      num_sessions_active_during_current_speculative_connectivity_failure_;
  if (in_active_state) in_active_state = SaturatedIncrement(*in_active_state);
}

void QuicConnectivityMonitor::OnSessionRemoved(QuicClientSession* session) {
  degrading_sessions_.erase(session);
  active_sessions_.erase(session);
}

}  // namespace net
