/*
 * Feeds binding events to a BidiTracker and checks which payloads reach its callback and which
 * status comes back. Most tests call OnProtocolEvent directly through Binding; the last one goes
 * through a scripted client to show that the tracker also works as a registered listener. The
 * fixture's callback notes the id of each payload it gets, so the list of ids shows what passed
 * the filter and in which order.
 */
#include "webdriver/browser/bidi_tracker.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"

namespace webdriver {
namespace {

// Bad JSON is recorded as a test failure and gives an empty dictionary, so the test goes on
// instead of dereferencing nothing.
base::DictValue ParseDict(const std::string& json) {
  std::optional<base::Value> value =
      base::JsonReadValue(json, base::JSON_READ_STRICT, 100);
  EXPECT_TRUE(value && base::ValueGetIfDict(*value)) << json;
  return value && base::ValueGetIfDict(*value)
             ? base::DictClone(*base::ValueGetIfDict(*value))
             : base::DictValue();
}

class BidiTrackerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The callback holds `this`, which is fine as the tracker is a member of the same fixture.
    // Tests that need another callback replace this one.
    tracker_.SetBidiCallback(
        base::BindReusable([this](base::DictValue payload) {
          const std::string* id = base::DictFindString(payload, "id");
          received_.push_back(id ? *id : "<no id>");
          return CommandStatus();
        }));
  }

  CommandStatus Binding(const std::string& params_json) {
    // The tracker doesn't use its client argument, so null will do.
    return tracker_.OnProtocolEvent(nullptr, "Runtime.bindingCalled",
                                    ParseDict(params_json));
  }

  BidiTracker tracker_;
  std::vector<std::string> received_;
};

TEST_F(BidiTrackerTest, MalformedAnswersFailOnlyForTheResponseBinding) {
  struct Case {
    const char* params;
    const char* error;  // "" for success
  } const cases[] = {
      {R"({"payload":{}})", "Runtime.bindingCalled missing 'name'"},
      {R"({"name":7,"payload":{}})", "Runtime.bindingCalled missing 'name'"},
      // Other bindings are never errors, however malformed.
      {R"({"name":"otherBinding","payload":"not a dictionary"})", ""},
      {R"({"name":"sendBidiResponse"})", "Runtime.bindingCalled missing 'payload'"},
      {R"({"name":"sendBidiResponse","payload":"{}"})",
       "Runtime.bindingCalled missing 'payload'"},
      {R"({"name":"sendBidiResponse","payload":{"id":"a"}})",
       "talv:channel is missing in the payload"},
      {R"({"name":"sendBidiResponse","payload":{"talv:channel":""}})",
       "talv:channel is missing in the payload"},
  };
  // The cases follow the order of the checks in the tracker: name, binding, payload, channel. A
  // value of the wrong type counts as missing, as with the name 7 or the payload given as a
  // string.
  for (const Case& c : cases) {
    CommandStatus status = Binding(c.params);
    if (*c.error) {
      EXPECT_EQ(kUnknownError, status.code()) << c.params;
      // The status puts its own "unknown error: " before the text, so the table holds only the
      // part that the tracker supplies.
      EXPECT_EQ(std::string("unknown error: ") + c.error, status.message())
          << c.params;
    } else {
      EXPECT_TRUE(status.IsOk()) << c.params << ": " << status.message();
    }
  }
  // Neither the malformed answers nor the call of the other binding may reach the callback.
  EXPECT_TRUE(received_.empty());
  // The params are empty, which would be an error for a binding call. Success shows that the
  // method is checked before the name is looked for.
  EXPECT_TRUE(tracker_.OnProtocolEvent(nullptr, "Page.loadEventFired",
                                       base::DictValue())
                  .IsOk());
}

TEST_F(BidiTrackerTest, ChannelSuffixSelectsTheAnswers) {
  tracker_.SetChannelSuffix("/chan");
  ASSERT_TRUE(Binding(R"({"name":"sendBidiResponse",
                          "payload":{"id":"mine","talv:channel":"conn1/chan"}})")
                  .IsOk());
  // The suffix occurs in this channel but not at its end, so the answer is skipped.
  ASSERT_TRUE(Binding(R"({"name":"sendBidiResponse",
                          "payload":{"id":"longer","talv:channel":"conn1/chan/x"}})")
                  .IsOk());
  // The comparison is case-sensitive, so "/CHAN" doesn't match "/chan".
  ASSERT_TRUE(Binding(R"({"name":"sendBidiResponse",
                          "payload":{"id":"case","talv:channel":"conn1/CHAN"}})")
                  .IsOk());
  // Skipped answers return success as well, so only this list tells them from the one that was
  // taken.
  EXPECT_EQ(std::vector<std::string>{"mine"}, received_);

  tracker_.SetChannelSuffix("");
  ASSERT_TRUE(Binding(R"({"name":"sendBidiResponse",
                          "payload":{"id":"any","talv:channel":"x"}})")
                  .IsOk());
  EXPECT_EQ((std::vector<std::string>{"mine", "any"}), received_);
}

TEST_F(BidiTrackerTest, CallbackStatusAndMissingCallback) {
  tracker_.SetBidiCallback(base::BindReusable([](base::DictValue payload) {
    // The payload arrives whole.
    EXPECT_EQ(2, base::DictFindInt(payload, "n").value_or(0));
    // An unusual status for this place, so that its return from Binding proves that the callback's
    // own status is passed on unchanged.
    return CommandStatus::NoSuchFrame("from the router");
  }));
  const char kAnswer[] =
      R"({"name":"sendBidiResponse","payload":{"n":2,"talv:channel":"c"}})";
  CommandStatus status = Binding(kAnswer);
  EXPECT_EQ(kNoSuchFrame, status.code());
  EXPECT_EQ("no such frame: from the router", status.message());

  // Setting an empty callback leaves the tracker with none. The same answer as before passes the
  // checks and fails only at the point of delivery.
  tracker_.SetBidiCallback(BidiTracker::BidiCallback());
  status = Binding(kAnswer);
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_EQ("unknown error: no callback is set in BidiTracker", status.message());
}

// A callback that sees the payload in place takes the place of the copying
// one, and the other way round: only the one set last is run.
TEST_F(BidiTrackerTest, ViewCallbackReplacesTheCopyingOne) {
  std::vector<int> viewed;
  tracker_.SetBidiViewCallback(
      base::BindReusable([&viewed](const base::DictValue& payload) {
        viewed.push_back(base::DictFindInt(payload, "n").value_or(0));
        // The error also marks that the callback ran: the answer for "c/chan" returns it, while
        // the one for "c/other" is filtered out and returns success.
        return CommandStatus::NoSuchFrame("from the view");
      }));
  tracker_.SetChannelSuffix("/chan");
  EXPECT_EQ(kNoSuchFrame,
            Binding(R"({"name":"sendBidiResponse",
                        "payload":{"n":2,"talv:channel":"c/chan"}})")
                .code());
  EXPECT_TRUE(Binding(R"({"name":"sendBidiResponse",
                          "payload":{"n":3,"talv:channel":"c/other"}})")
                  .IsOk());
  EXPECT_EQ(std::vector<int>{2}, viewed);
  // The fixture's copying callback was dropped when the view callback was set.
  EXPECT_TRUE(received_.empty());

  tracker_.SetBidiCallback(base::BindReusable([this](base::DictValue payload) {
    received_.push_back(*base::DictFindString(payload, "id"));
    return CommandStatus();
  }));
  EXPECT_TRUE(Binding(R"({"name":"sendBidiResponse",
                          "payload":{"id":"copied","talv:channel":"c/chan"}})")
                  .IsOk());
  // Still only the 2 from before, so the view callback didn't run for this answer.
  EXPECT_EQ(std::vector<int>{2}, viewed);
  EXPECT_EQ(std::vector<std::string>{"copied"}, received_);
}

// The tracker as a listener of a client: binding calls that arrive while a
// command waits reach the callback.
TEST_F(BidiTrackerTest, ReceivesAnswersThroughTheClient) {
  ScriptedClientForTesting scripted;
  scripted.client()->AddListener(&tracker_);
  tracker_.SetChannelSuffix("/chan");
  // The payload is JSON text here, as opposed to the dictionaries in the other tests. The tracker
  // refuses text, so the id can arrive only if the client has parsed the payload before telling
  // its listeners.
  scripted.EventBefore(
      "Runtime.evaluate", "Runtime.bindingCalled",
      R"({"name":"sendBidiResponse",
          "payload":"{\"id\":\"relayed\",\"talv:channel\":\"c/chan\"}"})");
  // The scripted event comes before this command's answer, so it is delivered within the call and
  // the list can be checked right after.
  EXPECT_TRUE(scripted.client()->IssueCommand("Runtime.evaluate", {}).IsOk());
  scripted.client()->DropListener(&tracker_);
  EXPECT_EQ(std::vector<std::string>{"relayed"}, received_);
}

}  // namespace
}  // namespace webdriver
