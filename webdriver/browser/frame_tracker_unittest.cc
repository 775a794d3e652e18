#include "webdriver/browser/frame_tracker.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "webdriver/browser/scripted_client_for_testing.h"
#include "webdriver/browser/web_view_impl.h"

namespace webdriver {
namespace {

std::string Context(const std::string& unique_id, const std::string& frame,
                    bool is_default) {
  return R"({"context":{"uniqueId":")" + unique_id +
         R"(","auxData":{"isDefault":)" + (is_default ? "true" : "false") +
         R"(,"frameId":")" + frame + "\"}}}";
}

class FrameContextTrackerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto client = std::make_unique<DizIrireClientImpl>("P", "sP", false);
    client->SetPageRoot(true);
    page_ = WebViewImpl::CreatePageView("P", true, nullptr, &info_,
                                        std::move(client), std::nullopt, "none",
                                        false);
    ASSERT_TRUE(
        WebViewImpl::AttachClientToParent(page_.get(), scripted_.client())
            .IsOk());
    tracker_ = page_->FrameTracker();
    ASSERT_NE(nullptr, tracker_);
  }

  // Delivers `method` on the page's session.
  CommandStatus Deliver(const std::string& method, const std::string& params) {
    scripted_.channel()->QueueEvent(method, params, "sP");
    return page_->PumpPendingEvents();
  }

  std::string ContextOf(const std::string& frame) {
    std::string id;
    CommandStatus status = tracker_->GetContextIdForFrame(frame, &id);
    return status.IsOk() ? id : std::to_string(status.code());
  }

  BrowserInfo info_;
  ScriptedClientForTesting scripted_;
  std::unique_ptr<WebViewImpl> page_;
  FrameContextTracker* tracker_ = nullptr;
};

TEST_F(FrameContextTrackerTest, DefaultContextsPerFrame) {
  ASSERT_TRUE(Deliver("Runtime.executionContextCreated", Context("u1", "F", true))
                  .IsOk());
  ASSERT_TRUE(Deliver("Runtime.executionContextCreated", Context("u2", "F", true))
                  .IsOk());
  ASSERT_TRUE(Deliver("Runtime.executionContextCreated", Context("u3", "G", false))
                  .IsOk());
  ASSERT_TRUE(Deliver("Runtime.executionContextDestroyed",
                      R"({"executionContextUniqueId":"u1"})").IsOk());
  EXPECT_EQ("u2", ContextOf("F"));
  EXPECT_EQ("101", ContextOf("G"));
  EXPECT_EQ(page_.get(), tracker_->FindViewForFrame("F"));

  ASSERT_TRUE(Deliver("Page.frameAttached", R"({"frameId":"H"})").IsOk());
  EXPECT_TRUE(tracker_->IsKnownFrame("H"));
  EXPECT_EQ("101", ContextOf("H"));

  ASSERT_TRUE(Deliver("Runtime.executionContextsCleared", "{}").IsOk());
  EXPECT_EQ("101", ContextOf("F"));

  EXPECT_EQ(
      "unknown error: Runtime.executionContextCreated has invalid 'isDefault' "
      "value",
      Deliver("Runtime.executionContextCreated",
              R"({"context":{"uniqueId":"u4","auxData":{"frameId":"F"}}})")
          .message());
  EXPECT_TRUE(Deliver("Runtime.executionContextCreated",
                      R"({"context":{"uniqueId":"u5"}})").IsOk());
}

TEST_F(FrameContextTrackerTest, MalformedEventsChangeNothing) {
  ASSERT_TRUE(Deliver("Runtime.executionContextCreated", Context("u1", "F", true))
                  .IsOk());
  struct Case {
    const char* method;
    const char* params;
    const char* error;
  } cases[] = {
      {"Runtime.executionContextCreated", "{}",
       "Runtime.executionContextCreated missing dict 'context'"},
      {"Runtime.executionContextCreated", R"({"context":{"id":3}})",
       R"(Runtime.executionContextCreated has invalid 'context': {"id":3})"},
      {"Runtime.executionContextCreated",
       R"({"context":{"uniqueId":"u9","auxData":7}})",
       "Runtime.executionContextCreated has invalid 'auxData' value"},
      {"Runtime.executionContextCreated",
       R"({"context":{"uniqueId":"u9","auxData":{"isDefault":true}}})",
       "Runtime.executionContextCreated has invalid 'frameId' value"},
      {"Runtime.executionContextDestroyed", R"({"executionContextId":1})",
       "Runtime.executionContextDestroyed contains no unique context id "
       "information"},
      {"Page.frameAttached", "{}", "missing frameId in Page.frameAttached event"},
      {"Page.frameDetached", R"({"frameId":5})",
       "missing frameId in Page.frameDetached event"},
      {"Target.attachedToTarget", R"({"targetInfo":{}})",
       "missing target type in Target.attachedToTarget event"},
      {"Target.attachedToTarget",
       R"({"sessionId":"s","targetInfo":{"type":"iframe"}})",
       "missing target ID in Target.attachedToTarget event"},
      {"Target.attachedToTarget", R"({"targetInfo":{"type":"page","targetId":"T"}})",
       "missing session ID in Target.attachedToTarget event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(std::string("unknown error: ") + c.error,
              Deliver(c.method, c.params).message());
  }
  EXPECT_EQ("u1", ContextOf("F"));
  EXPECT_FALSE(tracker_->IsKnownFrame("T"));
  // Workers are not frames; a detach without a target id is no error.
  EXPECT_TRUE(Deliver("Target.attachedToTarget",
                      R"({"sessionId":"sW","targetInfo":{"type":"worker",)"
                      R"("targetId":"W"}})").IsOk());
  EXPECT_EQ(nullptr, tracker_->FindViewForFrame("W"));
  EXPECT_TRUE(Deliver("Target.detachedFromTarget", "{}").IsOk());
}

TEST_F(FrameContextTrackerTest, OutOfProcessFramesGetChildViews) {
  ASSERT_TRUE(Deliver("Target.attachedToTarget",
                      R"({"sessionId":"sW","targetInfo":{"targetId":"W",)"
                      R"("type":"worker"}})").IsOk());
  EXPECT_FALSE(tracker_->IsKnownFrame("W"));
  ASSERT_TRUE(Deliver("Target.attachedToTarget",
                      R"({"sessionId":"sC","targetInfo":{"targetId":"C",)"
                      R"("type":"iframe"}})").IsOk());
  WebViewImpl* child = tracker_->FindViewForFrame("C");
  ASSERT_NE(nullptr, child);
  EXPECT_NE(page_.get(), child);
  EXPECT_EQ(page_.get(), child->parent());

  // A frame of the child's own process is found through the child.
  scripted_.channel()->QueueEvent("Runtime.executionContextCreated",
                                  Context("u9", "D", true), "sC");
  ASSERT_TRUE(page_->PumpPendingEvents().IsOk());
  EXPECT_EQ(child, tracker_->FindViewForFrame("D"));

  ASSERT_TRUE(Deliver("Target.detachedFromTarget", R"({"targetId":"X"})").IsOk());
  ASSERT_TRUE(Deliver("Target.detachedFromTarget", "{}").IsOk());
  EXPECT_EQ(child, tracker_->FindViewForFrame("C"));
  ASSERT_TRUE(Deliver("Target.detachedFromTarget", R"({"targetId":"C"})").IsOk());
  EXPECT_EQ(nullptr, tracker_->FindViewForFrame("C"));
  EXPECT_FALSE(tracker_->IsKnownFrame("D"));
}

// A command holds a frame's view while the frame detaches and attaches
// again on a new session: the frame is found in its new view at once, and
// the held view goes when its lock ends.
TEST_F(FrameContextTrackerTest, HeldChildViewOfAFrameAttachedAgainGivesWay) {
  const std::string attach_c1 =
      R"({"sessionId":"sC1","targetInfo":{"targetId":"C","type":"iframe"}})";
  const std::string attach_c2 =
      R"({"sessionId":"sC2","targetInfo":{"targetId":"C","type":"iframe"}})";
  ASSERT_TRUE(Deliver("Target.attachedToTarget", attach_c1).IsOk());
  WebViewImpl* held = tracker_->FindViewForFrame("C");
  ASSERT_NE(nullptr, held);
  auto lock = held->MakeViewLock();
  ASSERT_TRUE(Deliver("Target.detachedFromTarget", R"({"targetId":"C"})").IsOk());
  EXPECT_TRUE(held->IsDetached());
  ASSERT_TRUE(Deliver("Target.attachedToTarget", attach_c2).IsOk());

  WebViewImpl* fresh = tracker_->FindViewForFrame("C");
  ASSERT_NE(nullptr, fresh);
  EXPECT_NE(held, fresh);
  EXPECT_EQ("sC2", fresh->FlatSessionId());
  EXPECT_FALSE(fresh->IsDetached());
  EXPECT_EQ("sC1", held->FlatSessionId());

  lock.reset();
  EXPECT_FALSE(scripted_.client()->RemoveChildSession("sC1"));
  EXPECT_EQ(fresh, tracker_->FindViewForFrame("C"));
  // A frame that is still attached gets no second view.
  ASSERT_TRUE(Deliver("Target.attachedToTarget",
                      R"({"sessionId":"sC3","targetInfo":{"targetId":"C",)"
                      R"("type":"iframe"}})").IsOk());
  EXPECT_EQ(fresh, tracker_->FindViewForFrame("C"));
}

}  // namespace
}  // namespace webdriver
