#ifndef WEBDRIVER_DIALOG_POLICY_H_
#define WEBDRIVER_DIALOG_POLICY_H_

// What a session does with a user prompt (alert, confirm, prompt or the
// before-unload question) that a command runs into: accept it, dismiss it or
// leave it open, and whether the command then fails with "unexpected alert
// open". Parsed from the capability "unhandledPromptBehavior" (legacy
// "unexpectedAlertBehaviour"); a plain value, copied freely.

#include <cstdint>
#include <string>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

enum class PromptHandlerType : int32_t {
  kAccept = 0,
  kDismiss = 1,
  kIgnore = 2,  // leave the prompt open
};

struct PromptHandlerConfiguration {
  PromptHandlerType type = PromptHandlerType::kDismiss;
  // After handling, the command fails with "unexpected alert open".
  bool notify = true;
};

class DialogPolicy {
 public:
  // The default of a W3C (true) or legacy (false) session.
  explicit DialogPolicy(bool w3c = true);
  DialogPolicy(const DialogPolicy& other);
  DialogPolicy& operator=(const DialogPolicy& other);
  DialogPolicy(DialogPolicy&&) = default;
  DialogPolicy& operator=(DialogPolicy&&) = default;
  ~DialogPolicy();

  // The capability as the client sent it, or the default text; returned
  // among the session's capabilities.
  const base::Value& capability_value() const { return capability_value_; }

  PromptHandlerConfiguration alert;
  PromptHandlerConfiguration before_unload;
  PromptHandlerConfiguration confirm;
  PromptHandlerConfiguration prompt;

 private:
  friend CommandStatus ParseUnhandledPromptBehavior(const base::Value& value,
                                                    bool w3c,
                                                    DialogPolicy* policy);
  base::Value capability_value_;
};

// Fills `policy` from a string or dictionary capability value; on failure
// `policy` may be partly changed and is to be dropped.
CommandStatus ParseUnhandledPromptBehavior(const base::Value& value, bool w3c,
                                           DialogPolicy* policy);

// The configuration for "alert", "beforeUnload", "confirm" or "prompt".
CommandStatus GetPromptHandlerConfiguration(
    const DialogPolicy& policy, const std::string& dialog_type,
    PromptHandlerConfiguration* configuration);

}  // namespace webdriver

#endif  // WEBDRIVER_DIALOG_POLICY_H_
