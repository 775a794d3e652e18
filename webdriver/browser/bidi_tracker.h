// BidiTracker: hands the BiDi mapper's answers addressed to one channel to
// a callback. It does not register itself; its creator adds it to clients.

#ifndef WEBDRIVER_BROWSER_BIDI_TRACKER_H_
#define WEBDRIVER_BROWSER_BIDI_TRACKER_H_

#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;

class BidiTracker : public DizIrireEventListener {
 public:
  using BidiCallback =
      base::ReusableCallback<CommandStatus(base::DictValue payload)>;
  // Sees the payload where it lies, without a copy of its own.
  using BidiViewCallback =
      base::ReusableCallback<CommandStatus(const base::DictValue& payload)>;

  BidiTracker();
  ~BidiTracker() override;

  BidiTracker(const BidiTracker&) = delete;
  BidiTracker& operator=(const BidiTracker&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  void SetBidiCallback(BidiCallback callback);
  // Replaces the callback above with one that takes no copy.
  void SetBidiViewCallback(BidiViewCallback callback);
  // Payloads whose channel ends with `suffix` are taken; "" takes all.
  void SetChannelSuffix(std::string suffix);

 private:
  BidiCallback callback_;
  BidiViewCallback view_callback_;
  std::string channel_suffix_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_BIDI_TRACKER_H_
