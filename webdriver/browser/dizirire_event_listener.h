// DizIrireEventListener: an observer of the traffic of one protocol client.
// Listeners are told, in the order they were added, when the client is
// connected, of every event it receives and of every reply with a result
// matched on it. Any operation may issue commands on any client; a failure
// it returns stops the delivery and becomes the status of the pump that
// delivered it. Listeners are not owned by the client: a listener must
// outlive its client or drop itself first.

#ifndef WEBDRIVER_BROWSER_DIZIRIRE_EVENT_LISTENER_H_
#define WEBDRIVER_BROWSER_DIZIRIRE_EVENT_LISTENER_H_

#include <string>

#include "base/values.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/deadline.h"

namespace webdriver {

class DizIrireClient;

class DizIrireEventListener {
 public:
  virtual ~DizIrireEventListener() = default;

  // A constant of the listener's class, read once when it is added: whether
  // it must be told when its client is connected.
  virtual bool WantsConnectNotice() const = 0;
  // Called once, after the client (or its parent) is connected and the
  // remote end configured.
  virtual CommandStatus OnClientReady(DizIrireClient* client);
  virtual CommandStatus OnProtocolEvent(DizIrireClient* client,
                                        const std::string& method,
                                        const base::DictValue& params);
  // `result` is null when the reply had none; `deadline` is the one the
  // command was issued with (unlimited when none was given).
  virtual CommandStatus OnCommandDone(DizIrireClient* client,
                                      const std::string& method,
                                      const base::DictValue* result,
                                      const Deadline& deadline);
  // Whether the launcher adds this listener to the browser-wide client too.
  virtual bool WantsBrowserEvents() const;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_DIZIRIRE_EVENT_LISTENER_H_
