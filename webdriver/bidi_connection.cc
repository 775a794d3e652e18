/*
 * Keeps, for each session thread, a pointer to the list of its BiDi connections. A session sets
 * the pointer first; attach and detach then run on that same thread and change the list through
 * it. Closing with an error takes the list as an argument instead and so doesn't depend on the
 * pointer.
 */
#include "webdriver/bidi_connection.h"

#include <algorithm>
#include <utility>

namespace webdriver {

namespace {
// Each thread sees its own pointer, so it needs no lock. The list isn't owned here and must stay
// alive until the pointer is cleared.
thread_local BidiConnectionList* current_connections = nullptr;
}  // namespace

BidiConnection::BidiConnection(
    int connection_id,
    base::ReusableCallback<void(const std::string&)> send_response,
    base::ReusableClosure close_connection,
    base::ReusableCallback<void(const std::string&)> close_with_error)
    : connection_id(connection_id),
      send_response(std::move(send_response)),
      close_connection(std::move(close_connection)),
      close_with_error(std::move(close_with_error)) {}

BidiConnectionList* CurrentBidiConnections() { return current_connections; }

void SetCurrentBidiConnections(BidiConnectionList* connections) {
  current_connections = connections;
}

void AttachBidiConnectionOnSessionThread(
    int connection_id,
    base::ReusableCallback<void(const std::string&)> send_response,
    base::ReusableClosure close_connection,
    base::ReusableCallback<void(const std::string&)> close_with_error) {
  BidiConnectionList* connections = CurrentBidiConnections();
  if (!connections) return;
  connections->emplace_back(connection_id, std::move(send_response),
                            std::move(close_connection),
                            std::move(close_with_error));
}

void DetachBidiConnectionOnSessionThread(int connection_id) {
  BidiConnectionList* connections = CurrentBidiConnections();
  if (!connections) return;
  // Removes the first entry with this id; an unknown id leaves the list as it is.
  auto it = std::find_if(connections->begin(), connections->end(),
                         [connection_id](const BidiConnection& connection) {
                           return connection.connection_id == connection_id;
                         });
  if (it != connections->end()) connections->erase(it);
}

void CloseBidiConnectionsWithError(BidiConnectionList* connections,
                                   const std::string& reason) {
  // The callbacks run while the list is being walked, so they must not add or remove entries in it
  // directly.
  for (const BidiConnection& connection : *connections) {
    if (connection.close_with_error)
      connection.close_with_error.Run(reason);
    else
      connection.close_connection.Run();
  }
  connections->clear();
}

}  // namespace webdriver
