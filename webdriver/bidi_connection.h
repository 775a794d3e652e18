#ifndef WEBDRIVER_BIDI_CONNECTION_H_
#define WEBDRIVER_BIDI_CONNECTION_H_

// The session side of WebDriver BiDi connections: each session thread keeps
// the list of connections bound to its session and answers them through
// the callbacks the command thread gave it.

#include <string>
#include <vector>

#include "base/functional/callback.h"

namespace webdriver {

struct BidiConnection {
  BidiConnection(
      int connection_id,
      base::ReusableCallback<void(const std::string&)> send_response,
      base::ReusableClosure close_connection,
      base::ReusableCallback<void(const std::string&)> close_with_error = {});

  int connection_id;
  // Sends one text message to the client; may run on any thread.
  base::ReusableCallback<void(const std::string&)> send_response;
  // Closes the connection; may run on any thread.
  base::ReusableClosure close_connection;
  // Closes the connection telling the client why the session could not go
  // on (a close frame with status 1011 and the reason); may run on any
  // thread. May be empty.
  base::ReusableCallback<void(const std::string&)> close_with_error;
};

using BidiConnectionList = std::vector<BidiConnection>;

// The connection list of the session that the calling thread serves, or
// null on a thread that serves no session.
BidiConnectionList* CurrentBidiConnections();
// Set by the session on its thread while it lives; null clears it.
void SetCurrentBidiConnections(BidiConnectionList* connections);

// Session-thread tasks posted by the command thread. Without a session on
// the thread they do nothing.
void AttachBidiConnectionOnSessionThread(
    int connection_id,
    base::ReusableCallback<void(const std::string&)> send_response,
    base::ReusableClosure close_connection,
    base::ReusableCallback<void(const std::string&)> close_with_error);
void DetachBidiConnectionOnSessionThread(int connection_id);

// For a session that cannot go on because its browser is gone: closes every
// connection of `connections` with `reason` for its client (a connection
// without a way to tell is closed plainly) and empties the list.
void CloseBidiConnectionsWithError(BidiConnectionList* connections,
                                   const std::string& reason);

}  // namespace webdriver

#endif  // WEBDRIVER_BIDI_CONNECTION_H_
