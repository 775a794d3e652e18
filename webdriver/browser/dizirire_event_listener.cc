#include "webdriver/browser/dizirire_event_listener.h"

namespace webdriver {

CommandStatus DizIrireEventListener::OnClientReady(DizIrireClient*) {
  return CommandStatus();
}

CommandStatus DizIrireEventListener::OnProtocolEvent(DizIrireClient*,
                                                     const std::string&,
                                                     const base::DictValue&) {
  return CommandStatus();
}

CommandStatus DizIrireEventListener::OnCommandDone(DizIrireClient*,
                                                   const std::string&,
                                                   const base::DictValue*,
                                                   const Deadline&) {
  return CommandStatus();
}

bool DizIrireEventListener::WantsBrowserEvents() const { return false; }

}  // namespace webdriver
