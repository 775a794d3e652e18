// A browser-wide protocol client over a scripted channel whose replies are
// chosen by method, for tests of listeners and trackers.

#ifndef WEBDRIVER_BROWSER_SCRIPTED_CLIENT_FOR_TESTING_H_
#define WEBDRIVER_BROWSER_SCRIPTED_CLIENT_FOR_TESTING_H_

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/values.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/net/scripted_sync_websocket.h"

namespace webdriver {

class ScriptedClientForTesting {
 public:
  ScriptedClientForTesting() {
    auto channel = std::make_unique<ScriptedSyncWebSocket>();
    channel_ = channel.get();
    channel_->SetResponder(
        [this](ScriptedSyncWebSocket& ch, const base::DictValue& command) {
          Respond(ch, command);
        });
    // The scripted channel always connects.
    std::ignore = client_->AttachChannel(std::move(channel));
  }

  // The next replies to `method`, in order: a result JSON, or an error JSON
  // when it starts with "!". Once they are used up the reply is "{}".
  void Script(const std::string& method, std::string reply) {
    replies_[method].push_back(std::move(reply));
  }
  // Events delivered right before the reply to `method`.
  void EventBefore(const std::string& method, std::string event_method,
                   std::string params_json) {
    events_[method].push_back({std::move(event_method), std::move(params_json)});
  }

  std::vector<std::string> SentMethods() const { return channel_->SentMethods(); }
  size_t CountSent(const std::string& method) const {
    size_t count = 0;
    for (const std::string& sent : channel_->SentMethods())
      count += sent == method;
    return count;
  }
  base::DictValue LastSentParams(const std::string& method) const {
    std::vector<std::string> methods = channel_->SentMethods();
    for (size_t i = methods.size(); i-- > 0;) {
      if (methods[i] != method)
        continue;
      base::DictValue command = channel_->SentCommand(i);
      const base::DictValue* params = base::DictFindDict(command, "params");
      return params ? base::DictClone(*params) : base::DictValue();
    }
    return base::DictValue();
  }

  DizIrireClientImpl* client() { return client_ ? client_.get() : taken_; }
  // For an owner such as a browser object; this object must outlive it.
  std::unique_ptr<DizIrireClient> TakeClient() {
    taken_ = client_.get();
    return std::move(client_);
  }
  ScriptedSyncWebSocket* channel() { return channel_; }

 private:
  struct Event {
    std::string method;
    std::string params;
  };

  void Respond(ScriptedSyncWebSocket& ch, const base::DictValue& command) {
    const std::string* method = base::DictFindString(command, "method");
    int id = base::DictFindInt(command, "id").value_or(0);
    if (!method || id == 0)
      return;
    // Replies and events go to the session the command came from.
    const std::string* session = base::DictFindString(command, "sessionId");
    const std::string session_id = session ? *session : std::string();
    auto events = events_.find(*method);
    if (events != events_.end() && !events->second.empty()) {
      for (const Event& event : events->second)
        ch.QueueEvent(event.method, event.params, session_id);
      events->second.clear();
    }
    std::string reply = "{}";
    auto it = replies_.find(*method);
    if (it != replies_.end() && !it->second.empty()) {
      reply = it->second.front();
      it->second.pop_front();
    }
    if (reply.starts_with("!"))
      ch.QueueErrorReply(id, reply.substr(1), session_id);
    else if (reply != "-")
      ch.QueueReply(id, reply, session_id);
  }

  std::unique_ptr<DizIrireClientImpl> client_ =
      std::make_unique<DizIrireClientImpl>("browser", "", false);
  DizIrireClientImpl* taken_ = nullptr;
  ScriptedSyncWebSocket* channel_ = nullptr;
  std::map<std::string, std::deque<std::string>> replies_;
  std::map<std::string, std::vector<Event>> events_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_SCRIPTED_CLIENT_FOR_TESTING_H_
