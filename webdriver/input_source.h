#ifndef WEBDRIVER_INPUT_SOURCE_H_
#define WEBDRIVER_INPUT_SOURCE_H_

// W3C action sequences before dispatch: each sequence's input source is
// checked and registered (the session keeps a source list and a state per
// source id until the actions are released), and every action becomes a
// normalised record carrying all the values the dispatcher reads, defaults
// included. All failures are code 61.

#include <string>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;

// The registered input sources and their states, as the session keeps them.
struct InputSources {
  // {"id", "type"[, "pointerType"]} per source, in registration order.
  base::ListValue* list = nullptr;
  // Source id -> state dictionary.
  base::DictValue* states = nullptr;
  // Element origins use the W3C element key, else the legacy one.
  bool w3c = true;
};

// The element reference key of the session's mode.
const char* ElementReferenceKey(bool w3c);

// The state a newly registered source starts with.
base::DictValue MakeInitialInputState(const std::string& id,
                                      const std::string& type,
                                      const std::string& pointer_type);

// Checks `sequence`, registers its source when new (even when a later
// action fails) and appends one normalised record per action to `actions`.
CommandStatus NormalizeActionSequence(InputSources sources,
                                      const base::DictValue& sequence,
                                      base::ListValue* actions);
CommandStatus NormalizeActionSequence(Session* session,
                                      const base::DictValue& sequence,
                                      base::ListValue* actions);

// Copies an optional non-negative integer "duration" into `record`.
CommandStatus ReadActionDuration(const base::DictValue& action,
                                 base::DictValue* record);

}  // namespace webdriver

#endif  // WEBDRIVER_INPUT_SOURCE_H_
