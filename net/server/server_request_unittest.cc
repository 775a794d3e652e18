#include "net/server/server_request.h"

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(ServerRequestTest, HasHeaderValueMatchesListItems) {
  ServerRequest request;
  request.headers["connection"] = "keep-alive, Upgrade";
  request.headers["upgrade"] = "WebSocket";
  request.headers["x"] = "a,,\tb c ,";
  EXPECT_TRUE(request.HasHeaderValue("connection", "upgrade"));
  EXPECT_TRUE(request.HasHeaderValue("connection", "keep-alive"));
  EXPECT_TRUE(request.HasHeaderValue("upgrade", "websocket"));
  EXPECT_TRUE(request.HasHeaderValue("x", "b c"));
  EXPECT_FALSE(request.HasHeaderValue("x", "b"));
  EXPECT_FALSE(request.HasHeaderValue("connection", "close"));
  EXPECT_FALSE(request.HasHeaderValue("missing", "a"));
  EXPECT_EQ("", request.GetHeaderValue("missing"));
}

}  // namespace
}  // namespace net
