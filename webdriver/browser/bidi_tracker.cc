/*
 * Filters the protocol events of a client down to the mapper's answers for one channel and passes
 * their payload to a callback. An event goes through checks of method, binding name, payload and
 * channel in turn. Events meant for others end in success, and malformed answers in an error.
 */
#include "webdriver/browser/bidi_tracker.h"

#include <utility>

namespace webdriver {

BidiTracker::BidiTracker() = default;
BidiTracker::~BidiTracker() = default;

bool BidiTracker::WantsConnectNotice() const { return false; }
bool BidiTracker::WantsBrowserEvents() const { return false; }

void BidiTracker::SetBidiCallback(BidiCallback callback) {
  callback_ = std::move(callback);
  // At most one of the two callbacks is set, so the one set last wins.
  view_callback_ = BidiViewCallback();
}

void BidiTracker::SetBidiViewCallback(BidiViewCallback callback) {
  view_callback_ = std::move(callback);
  callback_ = BidiCallback();
}

void BidiTracker::SetChannelSuffix(std::string suffix) {
  channel_suffix_ = std::move(suffix);
}

CommandStatus BidiTracker::OnProtocolEvent(DizIrireClient*,
                                           const std::string& method,
                                           const base::DictValue& params) {
  if (method != "Runtime.bindingCalled")
    return CommandStatus();
  const std::string* name = base::DictFindString(params, "name");
  if (!name)
    return CommandStatus::UnknownError("Runtime.bindingCalled missing 'name'");
  // Comes before the payload is looked at, so another binding may carry a payload of any shape.
  if (*name != "sendBidiResponse")
    return CommandStatus();
  const base::DictValue* payload = base::DictFindDict(params, "payload");
  if (!payload) {
    return CommandStatus::UnknownError(
        "Runtime.bindingCalled missing 'payload'");
  }
  const std::string* channel = base::DictFindString(*payload, "talv:channel");
  if (!channel || channel->empty()) {
    return CommandStatus::UnknownError(
        "talv:channel is missing in the payload");
  }
  // With the suffix "/chan", "conn1/chan" is taken and "conn1/chan/x" is left alone without an
  // error.
  if (!channel->ends_with(channel_suffix_))
    return CommandStatus();
  if (view_callback_) return view_callback_.Run(*payload);
  if (!callback_)
    return CommandStatus::UnknownError("no callback is set in BidiTracker");
  // This callback takes the payload by value, while `params` is only lent to the tracker, hence
  // the clone.
  return callback_.Run(base::DictClone(*payload));
}

CommandStatus BidiTracker::OnClientReady(DizIrireClient*) {
  return CommandStatus();
}

CommandStatus BidiTracker::OnCommandDone(DizIrireClient*, const std::string&,
                                         const base::DictValue*,
                                         const Deadline&) {
  return CommandStatus();
}

}  // namespace webdriver
