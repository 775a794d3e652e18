#include "webdriver/server/bidi_connection.h"

#include <algorithm>
#include <utility>

namespace webdriver {

namespace {
thread_local BidiConnectionList* current_connections = nullptr;
}  // namespace

BidiConnectionList* CurrentBidiConnections() { return current_connections; }

void SetCurrentBidiConnections(BidiConnectionList* connections) {
  current_connections = connections;
}

void AttachBidiConnectionOnSessionThread(
    int connection_id,
    base::ReusableCallback<void(const std::string&)> send_response,
    base::ReusableClosure close_connection) {
  BidiConnectionList* connections = CurrentBidiConnections();
  if (!connections) return;
  connections->push_back(BidiConnection{connection_id, std::move(send_response),
                                        std::move(close_connection)});
}

void DetachBidiConnectionOnSessionThread(int connection_id) {
  BidiConnectionList* connections = CurrentBidiConnections();
  if (!connections) return;
  auto it = std::find_if(connections->begin(), connections->end(),
                         [connection_id](const BidiConnection& connection) {
                           return connection.connection_id == connection_id;
                         });
  if (it != connections->end()) connections->erase(it);
}

}  // namespace webdriver
