/*
 * Turns the prompt-handling capability into one configuration per dialog type and looks that
 * configuration up by type afterwards. Parsing starts from the session's default policy and
 * overlays it with a string, which sets alert, confirm and prompt alike, or with a dictionary,
 * which is checked whole before any slot is filled. Both forms go through the same text table, so
 * the accepted words and the legacy notify rule agree between them. The client's value is stored
 * last, once everything has parsed.
 */
#include "webdriver/dialog_policy.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace webdriver {

namespace {

// The texts a session reports back as its default. They have to match what
// DefaultPromptConfiguration returns, or the reported default would differ from the one applied.
constexpr char kDismissAndNotify[] = "dismiss and notify";
constexpr char kIgnore[] = "ignore";

// A row holds the W3C meaning of one text; the legacy override of `notify` is applied by
// ParsePromptHandlerText and is not stored here.
struct BehaviourText {
  std::string_view text;
  PromptHandlerType type;
  bool notify;
};

// A constant table: nothing to build at run time, so concurrent first use
// is safe.
constexpr std::array<BehaviourText, 5> kBehaviourTexts = {{
    {"dismiss", PromptHandlerType::kDismiss, false},
    {"dismiss and notify", PromptHandlerType::kDismiss, true},
    {"accept", PromptHandlerType::kAccept, false},
    {"accept and notify", PromptHandlerType::kAccept, true},
    {"ignore", PromptHandlerType::kIgnore, true},
}};

// The before-unload fallback of W3C and legacy sessions alike.
constexpr PromptHandlerConfiguration kAcceptSilently = {
    PromptHandlerType::kAccept, false};

PromptHandlerConfiguration DefaultPromptConfiguration(bool w3c) {
  return {w3c ? PromptHandlerType::kDismiss : PromptHandlerType::kIgnore,
          true};
}

// The match is exact and case-sensitive, so "Accept" fails. "accept" gives notify false in a W3C
// session and true in a legacy one. `out` keeps its old content when no row matches.
CommandStatus ParsePromptHandlerText(const std::string& text, bool w3c,
                                     PromptHandlerConfiguration* out) {
  for (const BehaviourText& entry : kBehaviourTexts) {
    if (entry.text == text) {
      // Legacy sessions always report the prompt.
      *out = {entry.type, entry.notify || !w3c};
      return CommandStatus();
    }
  }
  return CommandStatus::InvalidArgument("Unexpected value " + text +
                                        " in capabilities");
}

// The dictionary form for one dialog type: its own key, else "default",
// else the type's default.
CommandStatus ParseDictionaryEntry(const base::DictValue& dict,
                                   std::string_view type, bool w3c,
                                   PromptHandlerConfiguration* out) {
  const base::Value* value = base::DictFind(dict, type);
  // Read when the type's own key is absent, for "beforeUnload" too: {"alert": "ignore", "default":
  // "accept"} ignores alerts and accepts the other three types.
  if (!value) value = base::DictFind(dict, "default");
  if (!value) {
    *out = type == "beforeUnload" ? kAcceptSilently
                                  : DefaultPromptConfiguration(w3c);
    return CommandStatus();
  }
  const std::string* text = base::ValueGetIfString(*value);
  if (!text)
    return CommandStatus::InvalidArgument(
        "Unexpected type value in capabilities");
  return ParsePromptHandlerText(*text, w3c, out);
}

// Every key of the dictionary form must name a prompt type and every value
// must be a behaviour text: a misspelt "beforeunload" would otherwise be
// dropped without a word and the prompt handled by the default. "file" is a
// prompt type clients may set although no prompt of ours uses it.
CommandStatus CheckPromptTypes(const base::DictValue& dict, bool w3c) {
  static constexpr std::string_view kPromptTypes[] = {
      "alert", "beforeUnload", "confirm", "default", "file", "prompt"};
  for (auto [key, value] : dict) {
    if (std::find(std::begin(kPromptTypes), std::end(kPromptTypes), key) ==
        std::end(kPromptTypes))
      return CommandStatus::InvalidArgument("Unexpected prompt type " + key +
                                            " in capabilities");
    const std::string* text = base::ValueGetIfString(value);
    if (!text)
      return CommandStatus::InvalidArgument(
          "Unexpected type value in capabilities");
    // The result is thrown away, as this pass is after the status. It catches a bad text that no
    // slot would read, such as one under "file", or under "default" when all four types have keys
    // of their own.
    PromptHandlerConfiguration ignored;
    CommandStatus status = ParsePromptHandlerText(*text, w3c, &ignored);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

}  // namespace

DialogPolicy::DialogPolicy(bool w3c)
    : alert(DefaultPromptConfiguration(w3c)),
      before_unload(kAcceptSilently),
      confirm(DefaultPromptConfiguration(w3c)),
      prompt(DefaultPromptConfiguration(w3c)),
      capability_value_(
          base::ValueFromCString(w3c ? kDismissAndNotify : kIgnore)) {}

// Written out because the stored value is copied through ValueClone. A new member has to be added
// here and in the assignment below, or copies lose it.
DialogPolicy::DialogPolicy(const DialogPolicy& other)
    : alert(other.alert),
      before_unload(other.before_unload),
      confirm(other.confirm),
      prompt(other.prompt),
      capability_value_(base::ValueClone(other.capability_value_)) {}

DialogPolicy& DialogPolicy::operator=(const DialogPolicy& other) {
  if (this == &other) return *this;
  alert = other.alert;
  before_unload = other.before_unload;
  confirm = other.confirm;
  prompt = other.prompt;
  capability_value_ = base::ValueClone(other.capability_value_);
  return *this;
}

DialogPolicy::~DialogPolicy() = default;

CommandStatus ParseUnhandledPromptBehavior(const base::Value& value, bool w3c,
                                           DialogPolicy* policy) {
  *policy = DialogPolicy(w3c);
  if (const std::string* text = base::ValueGetIfString(value)) {
    PromptHandlerConfiguration parsed;
    CommandStatus status = ParsePromptHandlerText(*text, w3c, &parsed);
    if (status.IsError()) return status;
    policy->alert = parsed;
    policy->confirm = parsed;
    policy->prompt = parsed;
    // A string does not reach before-unload: "dismiss" dismisses the other three types while this
    // one stays accepted without notice.
    policy->before_unload = kAcceptSilently;
  } else if (const base::DictValue* dict = base::ValueGetIfDict(value)) {
    CommandStatus status = CheckPromptTypes(*dict, w3c);
    if (status.IsError()) return status;
    // Pairs a dictionary key with the member it fills. The pointers reach into `policy`, so
    // results land there as the loop goes on.
    struct Slot {
      std::string_view type;
      PromptHandlerConfiguration* configuration;
    };
    const Slot slots[] = {{"alert", &policy->alert},
                          {"beforeUnload", &policy->before_unload},
                          {"confirm", &policy->confirm},
                          {"prompt", &policy->prompt}};
    for (const Slot& slot : slots) {
      CommandStatus status =
          ParseDictionaryEntry(*dict, slot.type, w3c, slot.configuration);
      if (status.IsError()) return status;
    }
  } else {
    return CommandStatus::InvalidArgument(
        "Capability `unhandledPromptBehavior` should be a "
        "string or a dictionary.");
  }
  // Stored after the last possible failure; until then the member holds the default text set by
  // the reset at the top.
  policy->capability_value_ = base::ValueClone(value);
  return CommandStatus();
}

CommandStatus GetPromptHandlerConfiguration(
    const DialogPolicy& policy, const std::string& dialog_type,
    PromptHandlerConfiguration* configuration) {
  // Both spellings of before-unload are taken here, whereas the dictionary form of the capability
  // takes "beforeUnload" alone. An unknown type leaves `configuration` untouched.
  if (dialog_type == "alert") {
    *configuration = policy.alert;
  } else if (dialog_type == "beforeUnload" || dialog_type == "beforeunload") {
    // The browser's dialog events spell the type in lower case.
    *configuration = policy.before_unload;
  } else if (dialog_type == "confirm") {
    *configuration = policy.confirm;
  } else if (dialog_type == "prompt") {
    *configuration = policy.prompt;
  } else {
    return CommandStatus::InvalidArgument("Unexpected dialog type " +
                                          dialog_type);
  }
  return CommandStatus();
}

}  // namespace webdriver
