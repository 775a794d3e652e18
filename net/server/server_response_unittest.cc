#include "net/server/server_response.h"

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(ServerResponseTest, SerializesStatusHeadersInOrderAndBody) {
  ServerResponse response(200);
  response.AddHeader("X-A", "1");
  response.SetBody("{}", "application/json; charset=utf-8");
  response.AddHeader("X-A", "2");
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\n"
      "X-A:1\r\n"
      "Content-Length:2\r\n"
      "Content-Type:application/json; charset=utf-8\r\n"
      "X-A:2\r\n"
      "\r\n{}",
      response.Serialize());
}

TEST(ServerResponseTest, ReasonPhrases) {
  EXPECT_EQ("HTTP/1.1 404 Not Found\r\n\r\n", ServerResponse(404).Serialize());
  EXPECT_EQ("HTTP/1.1 299 Unknown Status Code\r\n\r\n",
            ServerResponse(299).Serialize());
  EXPECT_EQ(
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length:4\r\n"
      "Content-Type:text/html\r\n\r\noops",
      ServerResponse::CreateFor500("oops").Serialize());
}

}  // namespace
}  // namespace net
