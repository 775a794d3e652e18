// FrameContextTracker: per page, the default execution context of each frame
// of the page's own process, the child page objects of frames (and nested
// pages) that run in targets of their own, and the set of attached frames.
// On every connection it turns on flattened auto-attachment.

#ifndef WEBDRIVER_BROWSER_FRAME_TRACKER_H_
#define WEBDRIVER_BROWSER_FRAME_TRACKER_H_

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <functional>
#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;
class WebViewImpl;

class FrameContextTracker : public DizIrireEventListener {
 public:
  // Registers itself on `client`. `owner` makes the child views.
  FrameContextTracker(DizIrireClient* client, WebViewImpl* owner);
  ~FrameContextTracker() override;

  FrameContextTracker(const FrameContextTracker&) = delete;
  FrameContextTracker& operator=(const FrameContextTracker&) = delete;

  // DizIrireEventListener:
  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  // Code 101 when the frame has no recorded default context.
  CommandStatus GetContextIdForFrame(const std::string& frame_id,
                                     std::string* context_id) const;
  // The page object that holds the frame (this page, a child view or one of
  // its descendants), or null.
  WebViewImpl* FindViewForFrame(const std::string& frame_id) const;
  bool IsKnownFrame(const std::string& frame_id) const;
  // Other names for IsKnownFrame and GetContextIdForFrame.
  bool KnowsFrame(const std::string& frame_id) const {
    return IsKnownFrame(frame_id);
  }
  CommandStatus ContextIdForFrame(const std::string& frame_id,
                                  std::string* context_id) const {
    return GetContextIdForFrame(frame_id, context_id);
  }
  // Destroys `child`, a child view whose target detached while it was held,
  // now that its lock has ended; whether it is still the view of its target
  // id or has given way to a newer one.
  void RemoveChildView(const WebViewImpl* child);
  void ForEachChildView(
      const std::function<void(WebViewImpl*)>& callback) const;

 private:
  CommandStatus OnContextCreated(const base::DictValue& params);
  CommandStatus OnContextDestroyed(const base::DictValue& params);
  CommandStatus OnAttachedToTarget(const base::DictValue& params);
  CommandStatus OnDetachedFromTarget(const base::DictValue& params);

  std::map<std::string, std::string> frame_contexts_;
  std::map<std::string, std::unique_ptr<WebViewImpl>> child_views_;
  // Detached child views whose target ids were attached again before their
  // locks ended.
  std::vector<std::unique_ptr<WebViewImpl>> replaced_child_views_;
  std::unordered_set<std::string> attached_frames_;
  WebViewImpl* owner_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_FRAME_TRACKER_H_
