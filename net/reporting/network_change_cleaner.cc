/*
 * Observes network changes from construction to destruction and, when the connection is lost,
 * clears reports and clients, each under its own setting.
 */
#include "net/reporting/network_change_cleaner.h"

namespace net {

NetworkChangeCleaner::NetworkChangeCleaner(const ReportingSettings* settings,
                                           ReportStore* store)
    : settings_(settings), store_(store) {
  NetworkChangeNotifier::AddNetworkChangeObserver(this);
}

NetworkChangeCleaner::~NetworkChangeCleaner() {
  NetworkChangeNotifier::RemoveNetworkChangeObserver(this);
}

void NetworkChangeCleaner::OnNetworkChanged(ConnectionType type) {
  // A switch between two live networks, such as Wi-Fi to cellular, clears nothing.
  if (type != CONNECTION_NONE) return;
  if (!settings_->keep_reports_across_network_changes) {
    store_->RemoveAllReports();
  }
  if (!settings_->keep_clients_across_network_changes) {
    store_->RemoveAllClients();
  }
}

}  // namespace net
