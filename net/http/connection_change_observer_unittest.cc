/*
 * Calls the keep-alive interface through the weak handle a request record carries, as a pool
 * would, and checks what arrives at a connection-change observer.
 */
#include "net/http/connection_change_observer.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/http/connection_management_config.h"

namespace net {
namespace {

// Writes each call down as text, so one vector comparison checks order, arguments and that nothing
// extra came.
class NotingObserver : public ConnectionChangeObserver {
 public:
  void OnConnectionFlag(bool flag) override {
    calls.push_back(flag ? "flag 1" : "flag 0");
  }
  void OnConnectionFailed() override { calls.push_back("failed"); }
  void OnConnectionEvent(int32_t kind) override {
    calls.push_back("event " + std::to_string(kind));
  }
  std::vector<std::string> calls;
};

// What the pools tell a request's keep-alive observer reaches the
// connection-change observer under its own names, until it goes.
TEST(ConnectionChangeObserverTest, HearsWhatTheKeepAliveObserverIsTold) {
  auto observer = std::make_unique<NotingObserver>();
  HttpRequestInfoOptionalRecord config;
  config.keep_alive_observer = observer->GetKeepAliveWeakHandle();
  // Asserted, since the calls below dereference the handle's pointer.
  ASSERT_TRUE(config.HasObserver());
  config.keep_alive_observer.get()->OnKeepAliveConnectionFailed();
  config.keep_alive_observer.get()->OnKeepAliveSessionClosed(true);
  config.keep_alive_observer.get()->OnKeepAliveNetworkEvent(2);
  EXPECT_EQ(observer->calls,
            (std::vector<std::string>{"failed", "flag 1", "event 2"}));
  // The record outlives the observer, and its handle must then read as null.
  observer.reset();
  EXPECT_FALSE(config.HasObserver());
}

}  // namespace
}  // namespace net
