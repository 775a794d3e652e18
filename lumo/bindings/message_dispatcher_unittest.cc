#include "lumo/bindings/message_dispatcher.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo {
namespace {

class Sink : public MessageReceiver {
 public:
  bool Accept(Message* message) override {
    ++seen;
    if (hook) hook(message);
    return true;
  }
  int seen = 0;
  std::function<void(Message*)> hook;
};

class Filter : public MessageFilter {
 public:
  explicit Filter(std::vector<std::string>* log, bool allow)
      : log_(log), allow_(allow) {}
  bool WillDispatch(Message*) override {
    log_->push_back("will");
    return allow_;
  }
  void DidDispatchOrReject(Message*, bool accepted) override {
    log_->push_back(accepted ? "did" : "rejected");
  }

 private:
  std::vector<std::string>* log_;
  bool allow_;
};

class MessageDispatcherTest : public testing::Test {
 protected:
  test::FakeSystemThunks fake_;
};

TEST_F(MessageDispatcherTest, FilterAndSinkOrder) {
  struct Case {
    bool with_filter;
    bool allow;
    bool want;
    int want_seen;
    std::vector<std::string> want_log;
  } cases[] = {
      {false, true, true, 1, {}},
      {true, true, true, 1, {"will", "did"}},
      {true, false, false, 0, {"will"}},
  };
  for (const Case& c : cases) {
    Sink sink;
    std::vector<std::string> log;
    MessageDispatcher dispatcher(&sink);
    if (c.with_filter) {
      dispatcher.SetFilter(std::make_unique<Filter>(&log, c.allow));
    }
    Message message = test::MessageFromBytes({56, 0, 0, 0, 3, 0, 0, 0});
    EXPECT_EQ(dispatcher.Accept(&message), c.want);
    EXPECT_EQ(sink.seen, c.want_seen);
    EXPECT_EQ(log, c.want_log);
  }
}

TEST_F(MessageDispatcherTest, SinkThatDestroysItsDispatcher) {
  Sink sink;
  std::vector<std::string> log;
  auto dispatcher = std::make_unique<MessageDispatcher>(&sink);
  dispatcher->SetFilter(std::make_unique<Filter>(&log, true));
  sink.hook = [&](Message*) { dispatcher.reset(); };
  Message message = test::MessageFromBytes({56, 0, 0, 0, 3, 0, 0, 0});
  EXPECT_TRUE(dispatcher->Accept(&message));
  EXPECT_EQ(log, std::vector<std::string>{"will"});
}

TEST_F(MessageDispatcherTest, BadMessagesReportedDuringOrAfterDispatch) {
  Sink sink;
  MessageDispatcher dispatcher(&sink);
  ReportBadMessageCallback later;
  sink.hook = [&](Message*) {
    EXPECT_NE(MessageDispatchContext::Current(), nullptr);
    later = GetBadMessageCallback();
  };
  Message message = test::MessageFromBytes({56, 0, 0, 0, 3, 0, 0, 0});
  // What the dispatch answers is not what this test is about.
  (void)dispatcher.Accept(&message);
  EXPECT_EQ(MessageDispatchContext::Current(), nullptr);
  // The callback took the message.
  EXPECT_TRUE(message.IsNull());
  std::move(later).Run("late");
  sink.hook = [](Message*) { ReportBadMessageForCurrent("now"); };
  Message second = test::MessageFromBytes({56, 0, 0, 0, 3, 0, 0, 0});
  (void)dispatcher.Accept(&second);
  EXPECT_EQ(fake_.bad_messages, (std::vector<std::string>{"late", "now"}));
}

}  // namespace
}  // namespace lumo
