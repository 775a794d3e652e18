// QuicConnectivityMonitor: watches the sessions on the default network and
// records, at each platform network notification, how many showed path
// degradation or connectivity write errors. Statistics only: it changes
// no session.

#ifndef NET_QUIC_QUIC_CONNECTIVITY_MONITOR_H_
#define NET_QUIC_QUIC_CONNECTIVITY_MONITOR_H_

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "net/base/network_handle.h"
#include "net/quic/quic_client_session_owner.h"

namespace net {

class QuicConnectivityMonitor : public QuicConnectivityObserver {
 public:
  explicit QuicConnectivityMonitor(NetworkHandle default_network)
      : default_network_(default_network) {}
  ~QuicConnectivityMonitor() override = default;

  void SetInitialDefaultNetwork(NetworkHandle network) {
    default_network_ = network;
  }
  void OnDefaultNetworkUpdated(NetworkHandle network);
  // Without network handles the default-network notice never comes: an
  // IP change starts the counts afresh.
  void OnIPAddressChanged();
  // A session drained by an IP change is no longer watched.
  void OnSessionGoingAwayOnIPAddressChange(QuicClientSession* session);
  void RecordConnectivityStatsToHistograms(std::string_view notification,
                                           NetworkHandle affected_network);

  // QuicConnectivityObserver.
  void OnSessionRegistered(QuicClientSession* session,
                           NetworkHandle network) override;
  void OnSessionClosedAfterHandshake(QuicClientSession* session,
                                     NetworkHandle network,
                                     ConnectionCloseSource source,
                                     QuicErrorCode error) override;
  void OnSessionRemoved(QuicClientSession* session) override;
  void ReportPathDegrading(QuicClientSession* session,
                           NetworkHandle network) override {
    OnSessionPathDegrading(session, network);
  }
  void ReportPathResumed(QuicClientSession* session,
                         NetworkHandle network) override {
    OnSessionResumedPostPathDegrading(session, network);
  }
  void ReportWriteError(QuicClientSession* session, NetworkHandle network,
                        int error) override {
    OnSessionEncounteringWriteError(session, network, error);
  }

  void OnSessionPathDegrading(QuicClientSession* session, NetworkHandle network);
  void OnSessionResumedPostPathDegrading(QuicClientSession* session,
                                         NetworkHandle network);
  void OnSessionEncounteringWriteError(QuicClientSession* session,
                                       NetworkHandle network, int error);

  size_t num_degrading_sessions() const { return degrading_sessions_.size(); }
  size_t num_active_sessions() const { return active_sessions_.size(); }
  std::optional<int> sessions_in_active_state() const {
    return num_sessions_active_during_current_speculative_connectivity_failure_;
  }
  int QuicErrorCount(QuicErrorCode error) const {
    auto it = quic_error_map_.find(error);
    return it == quic_error_map_.end() ? 0 : it->second;
  }

 private:
  NetworkHandle default_network_;
  std::set<QuicClientSession*> degrading_sessions_;
  std::set<QuicClientSession*> active_sessions_;
  std::optional<int> num_sessions_active_during_current_speculative_connectivity_failure_;
  int num_all_degraded_sessions_ = 0;
  std::map<int, int> write_error_map_;
  std::map<QuicErrorCode, int> quic_error_map_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CONNECTIVITY_MONITOR_H_
