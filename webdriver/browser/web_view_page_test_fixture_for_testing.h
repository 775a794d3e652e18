// The scripted page view the web view tests share: a page "page1" on a
// scripted channel that answers each method from a queue of replies.

#ifndef WEBDRIVER_BROWSER_WEB_VIEW_PAGE_TEST_FIXTURE_FOR_TESTING_H_
#define WEBDRIVER_BROWSER_WEB_VIEW_PAGE_TEST_FIXTURE_FOR_TESTING_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/web_view_impl.h"
#include "webdriver/net/scripted_sync_websocket.h"

namespace webdriver {
namespace web_view_test {

inline constexpr char kElementId[] = "f.page1.d.L1.e.12";

inline std::string MethodOf(const base::DictValue& command) {
  const std::string* method = base::DictFindString(command, "method");
  return method ? *method : std::string();
}

inline const base::DictValue& ParamsOf(const base::DictValue& command) {
  static const base::DictValue kEmpty;
  const base::DictValue* params = base::DictFindDict(command, "params");
  return params ? *params : kEmpty;
}

inline base::ListValue ParseList(const std::string& json) {
  std::optional<base::Value> value =
      base::JsonReadValue(json, base::JSON_READ_STRICT, 200);
  EXPECT_TRUE(value && base::ValueGetIfList(*value)) << json;
  return value && base::ValueGetIfList(*value)
             ? std::move(base::ValueGetList(*value))
             : base::ListValue();
}

inline base::Value ParseValue(const std::string& json) {
  std::optional<base::Value> value =
      base::JsonReadValue(json, base::JSON_READ_STRICT, 200);
  EXPECT_TRUE(value.has_value()) << json;
  return value ? std::move(*value) : base::ValueFromKind(base::ValueKind::kNone);
}

inline std::string ToJson(const base::Value& value) {
  return base::JsonWriteToString(200, value).value_or("<unwritable>");
}

// The reply of "Runtime.callFunctionOn" whose wrapper answered `outcome`
// (JSON of {status, value}) and the serialised `nodes` (a JSON list).
inline std::string CallReply(const std::string& outcome,
                      const std::string& nodes = "[]") {
  base::ListValue entries;
  entries.AppendDict(base::DictValue()
                         .SetCString("type", "string")
                         .SetString("value", outcome));
  for (base::Value& node : ParseList(nodes))
    base::ListAppend(entries, std::move(node));
  base::DictValue reply;
  base::DictSetListByPath(reply, "result.deepSerializedValue.value",
                          std::move(entries));
  return ToJson(base::ValueFromDict(std::move(reply)));
}

// A page view "page1" on a scripted channel. Each method is answered from
// `replies` (a queue per method; the last entry repeats), else with {}.
class WebViewPageTest : public testing::Test {
 protected:
  void SetUp() override { MakeView(true, "none"); }

  void MakeView(bool w3c, const std::string& strategy) {
    view_.reset();
    auto channel = std::make_unique<ScriptedSyncWebSocket>();
    channel_ = channel.get();
    channel_->SetResponder(
        [this](ScriptedSyncWebSocket& ch, const base::DictValue& command) {
          Respond(ch, command);
        });
    auto client = std::make_unique<DizIrireClientImpl>("page1", "", false);
    DizIrireClientImpl* raw = client.get();
    view_ = WebViewImpl::CreatePageView("page1", w3c, nullptr, &info_,
                                        std::move(client), std::nullopt,
                                        strategy, false);
    ASSERT_TRUE(raw->AttachChannel(std::move(channel)).IsOk());
    AddContext("page1", "ctx-main");
  }

  void AddContext(const std::string& frame, const std::string& unique_id) {
    channel_->QueueEvent(
        "Runtime.executionContextCreated",
        R"({"context":{"id":1,"uniqueId":")" + unique_id +
            R"(","auxData":{"frameId":")" + frame +
            R"(","isDefault":true}}})");
    ASSERT_TRUE(view_->PumpPendingEvents().IsOk());
  }

  void Reply(const std::string& method, std::string result_json) {
    replies_[method].push_back({std::move(result_json), false});
  }
  void ReplyError(const std::string& method, std::string error_json) {
    replies_[method].push_back({std::move(error_json), true});
  }

  void Respond(ScriptedSyncWebSocket& channel, const base::DictValue& command) {
    int id = base::DictFindInt(command, "id").value_or(0);
    std::string method = MethodOf(command);
    const std::string* session_ptr = base::DictFindString(command, "sessionId");
    const std::string session = session_ptr ? *session_ptr : "";
    if (method == "DOM.resolveNode" && !replies_.count(method)) {
      int node = base::DictFindIntByPath(command, "params.backendNodeId")
                     .value_or(0);
      channel.QueueReply(id, R"({"object":{"objectId":"obj-)" + std::to_string(node) + "\"}}", session);
      return;
    }
    auto it = replies_.find(method);
    if (it == replies_.end() || it->second.empty()) {
      if (method == "Page.getFrameTree") {
        channel.QueueReply(id,
                           R"({"frameTree":{"frame":{"id":"page1","loaderId":"L1"}}})", session);
        return;
      }
      channel.QueueReply(id, "{}", session);
      return;
    }
    auto [text, is_error] = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    if (is_error)
      channel.QueueErrorReply(id, text, session);
    else
      channel.QueueReply(id, text, session);
  }

  // The commands of `method` sent on the channel so far, those of the
  // view's own set-up included.
  std::vector<base::DictValue> Sent(const std::string& method) {
    std::vector<base::DictValue> found;
    for (size_t i = 0; i < channel_->sent().size(); ++i) {
      base::DictValue command = channel_->SentCommand(i);
      if (MethodOf(command) == method) found.push_back(std::move(command));
    }
    return found;
  }

  BrowserInfo info_;
  ScriptedSyncWebSocket* channel_ = nullptr;
  std::unique_ptr<WebViewImpl> view_;
  std::map<std::string, std::vector<std::pair<std::string, bool>>> replies_;
};

}  // namespace web_view_test
}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_WEB_VIEW_PAGE_TEST_FIXTURE_FOR_TESTING_H_
