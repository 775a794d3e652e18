#include "net/server/server_request.h"

#include <string>
#include <vector>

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

// Headers past the inline store move to the heap together: every name is
// still found, a repeated one joins its values, the order of first arrival
// stays, and copies and moves (of either form) keep every entry.
TEST(ServerRequestTest, HeadersKeepOrderAndValuesInlineAndSpilled) {
  for (size_t count : {size_t{3}, ServerRequestHeaders::kInlineCount,
                       ServerRequestHeaders::kInlineCount + 5}) {
    SCOPED_TRACE(count);
    ServerRequestHeaders headers;
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
      names.push_back("header-" + std::to_string(i));
      headers.Append(names.back(), "v" + std::to_string(i));
    }
    headers.Append("header-0", "again");
    headers["header-1"] += "!";
    ASSERT_EQ(count, headers.size());
    std::vector<std::string> order;
    for (const auto& [name, value] : headers) order.push_back(name);
    EXPECT_EQ(names, order);
    EXPECT_EQ("v0,again", headers.find("header-0")->second);
    EXPECT_EQ("v1!", headers.find("header-1")->second);
    EXPECT_EQ("v" + std::to_string(count - 1),
              headers.find(names.back())->second);
    EXPECT_EQ(headers.end(), headers.find("Header-0"));

    ServerRequestHeaders copy = headers;
    EXPECT_EQ(headers, copy);
    ServerRequestHeaders moved = std::move(copy);
    EXPECT_EQ(headers, moved);
    EXPECT_TRUE(copy.empty());
    // Assigning over a store of the other form.
    ServerRequestHeaders small;
    small.Append("only", "1");
    ServerRequestHeaders large;
    for (size_t i = 0; i < ServerRequestHeaders::kInlineCount + 1; ++i)
      large.Append("l" + std::to_string(i), "x");
    small = headers;
    large = std::move(moved);
    EXPECT_EQ(headers, small);
    EXPECT_EQ(headers, large);
    large.Append("late", "z");
    EXPECT_EQ("z", large.find("late")->second);
    EXPECT_EQ(count + 1, large.size());

    // A cleared store, of either form, takes new headers from the start.
    large.clear();
    EXPECT_TRUE(large.empty());
    EXPECT_EQ(large.end(), large.find("late"));
    large.Append("fresh", "1");
    ASSERT_EQ(1u, large.size());
    EXPECT_EQ("fresh", large.begin()->first);
    EXPECT_EQ("1", large.find("fresh")->second);
  }
}

}  // namespace
}  // namespace net
