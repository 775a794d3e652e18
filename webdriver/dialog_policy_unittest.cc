/*
 * Checks how the prompt capability is parsed and how a configuration is found by dialog type. Two
 * of the tests run tables of JSON texts through the JSON reader and then the parser, one comparing
 * the four resulting configurations, the other the error code and message. The third changes a
 * policy by hand, so that a lookup has to reach the right member to pass.
 */
#include "webdriver/dialog_policy.h"

#include <string>

#include "base/json/json_reader.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

using Type = PromptHandlerType;

// The wanted result for one dialog type. A row lists four of them in the order alert,
// before_unload, confirm, prompt.
struct Expect {
  Type type;
  bool notify;
};

// `which` names the dialog type in the output, since a failure in here is reported at these lines
// and not at the caller's. EXPECT lets both fields be reported for the same type.
void ExpectConfiguration(const PromptHandlerConfiguration& actual,
                         Expect expected, const char* which) {
  EXPECT_EQ(expected.type, actual.type) << which;
  EXPECT_EQ(expected.notify, actual.notify) << which;
}

// "accept" is expected to notify in the legacy row but not in the W3C one, while before-unload
// stays silent in both. The legacy row with "dismiss" under "beforeUnload" does expect a notice,
// because the silent accept is a fallback and not a fixed rule.
TEST(DialogPolicyTest, ParsedPolicies) {
  struct Case {
    const char* json;  // null: the default policy
    bool w3c;
    Expect alert, before_unload, confirm, prompt;
  } cases[] = {
      {nullptr, true, {Type::kDismiss, true}, {Type::kAccept, false},
       {Type::kDismiss, true}, {Type::kDismiss, true}},
      {nullptr, false, {Type::kIgnore, true}, {Type::kAccept, false},
       {Type::kIgnore, true}, {Type::kIgnore, true}},
      {R"("accept")", true, {Type::kAccept, false}, {Type::kAccept, false},
       {Type::kAccept, false}, {Type::kAccept, false}},
      {R"("accept")", false, {Type::kAccept, true}, {Type::kAccept, false},
       {Type::kAccept, true}, {Type::kAccept, true}},
      {R"("dismiss and notify")", true, {Type::kDismiss, true},
       {Type::kAccept, false}, {Type::kDismiss, true}, {Type::kDismiss, true}},
      {R"({"default": "accept", "alert": "ignore"})", true,
       {Type::kIgnore, true}, {Type::kAccept, false}, {Type::kAccept, false},
       {Type::kAccept, false}},
      {R"({"alert": "accept"})", true, {Type::kAccept, false},
       {Type::kAccept, false}, {Type::kDismiss, true}, {Type::kDismiss, true}},
      {R"({"beforeUnload": "dismiss", "prompt": "accept and notify"})", false,
       {Type::kIgnore, true}, {Type::kDismiss, true}, {Type::kIgnore, true},
       {Type::kAccept, true}},
      // "file" is a prompt type of its own: accepted, and no other type
      // takes its value.
      {R"({"file": "accept"})", true, {Type::kDismiss, true},
       {Type::kAccept, false}, {Type::kDismiss, true}, {Type::kDismiss, true}},
  };
  for (const Case& test : cases) {
    // Names the row in failure output; a null text must not reach the trace, hence the substitute.
    SCOPED_TRACE(test.json ? test.json : "default");
    DialogPolicy policy(test.w3c);
    if (test.json) {
      std::optional<base::Value> value =
          base::JsonReadValue(test.json, base::JSON_READ_STRICT);
      // Has to be an ASSERT: the optional is dereferenced next.
      ASSERT_TRUE(value);
      CommandStatus status =
          ParseUnhandledPromptBehavior(*value, test.w3c, &policy);
      ASSERT_TRUE(status.IsOk()) << status.message();
      // The capability is returned as the client sent it.
      EXPECT_EQ(value->kind(), policy.capability_value().kind());
    } else {
      // Default rows compare the reported text itself, parsed rows above just the kind of value,
      // string or dictionary.
      EXPECT_EQ(test.w3c ? "dismiss and notify" : "ignore",
                base::ValueGetString(policy.capability_value()));
    }
    ExpectConfiguration(policy.alert, test.alert, "alert");
    ExpectConfiguration(policy.before_unload, test.before_unload,
                        "beforeUnload");
    ExpectConfiguration(policy.confirm, test.confirm, "confirm");
    ExpectConfiguration(policy.prompt, test.prompt, "prompt");
  }
}

TEST(DialogPolicyTest, Failures) {
  struct Case {
    const char* json;
    // Without the "invalid argument: " prefix, which the comparison below puts in front.
    const char* message;
  } cases[] = {
      {R"({"alert": 1})", "Unexpected type value in capabilities"},
      {R"("Accept")", "Unexpected value Accept in capabilities"},
      {R"({"default": "nope"})", "Unexpected value nope in capabilities"},
      {R"(1)",
       "Capability `unhandledPromptBehavior` should be a string or a "
       "dictionary."},
      // Keys that name no prompt type, and values under keys no prompt
      // reads, are refused rather than dropped.
      {R"({"foo": "accept"})", "Unexpected prompt type foo in capabilities"},
      {R"({"beforeunload": "accept"})",
       "Unexpected prompt type beforeunload in capabilities"},
      {R"({"file": "bar"})", "Unexpected value bar in capabilities"},
      {R"({"file": null})", "Unexpected type value in capabilities"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.json);
    std::optional<base::Value> value =
        base::JsonReadValue(test.json, base::JSON_READ_STRICT);
    ASSERT_TRUE(value);
    // All failure rows run as a W3C session. The policy is not looked at afterwards, since a
    // failed parse may leave it partly changed.
    DialogPolicy policy(true);
    CommandStatus status = ParseUnhandledPromptBehavior(*value, true, &policy);
    EXPECT_EQ(kInvalidArgument, status.code());
    EXPECT_EQ(std::string("invalid argument: ") + test.message,
              status.message());
  }
}

TEST(DialogPolicyTest, ConfigurationByType) {
  DialogPolicy policy(true);
  PromptHandlerConfiguration configuration;
  ASSERT_TRUE(
      GetPromptHandlerConfiguration(policy, "beforeUnload", &configuration)
          .IsOk());
  EXPECT_EQ(Type::kAccept, configuration.type);
  // The type as an open dialog reports it from the browser.
  PromptHandlerConfiguration reported;
  // Moves the member away from its default accept, so the lower-case lookup passes just when it
  // reads this very member.
  policy.before_unload.type = Type::kDismiss;
  ASSERT_TRUE(
      GetPromptHandlerConfiguration(policy, "beforeunload", &reported).IsOk());
  EXPECT_EQ(Type::kDismiss, reported.type);
  CommandStatus status =
      GetPromptHandlerConfiguration(policy, "other", &configuration);
  EXPECT_EQ("invalid argument: Unexpected dialog type other", status.message());
}

}  // namespace
}  // namespace webdriver
