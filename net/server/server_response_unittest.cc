/*
 * Checks the wire form of responses byte for byte, and that freezing changes how the parts are
 * held but not what a caller reads. The freezing test takes the bytes serialized before Freeze as
 * its reference for the frozen response and its unchanged copy.
 */
#include "net/server/server_response.h"

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(ServerResponseTest, SerializesStatusHeadersInOrderAndBody) {
  ServerResponse response(200);
  response.AddHeader("X-A", "1");
  response.SetBody("{}", "application/json; charset=utf-8");
  // The repeated name is added after the content headers, so merging or sorting names would fail
  // the comparison.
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

TEST(ServerResponseTest, FrozenCopiesShareTheBytesUntilOneChanges) {
  ServerResponse original(200);
  original.SetBody("{\"a\":1}", "application/json");
  const std::string wire = original.Serialize();
  EXPECT_EQ(nullptr, original.FrozenBytes());

  original.Freeze();
  const ServerResponse copy = original;
  ServerResponse changed = original;
  // AddHeader thaws this copy alone: it drops its hold on the shared block, while original and
  // copy keep theirs.
  changed.AddHeader("Connection", "close");

  // Every view of a frozen response is the one it had before.
  EXPECT_EQ(wire, copy.Serialize());
  EXPECT_EQ("{\"a\":1}", copy.body());
  ASSERT_EQ(2u, copy.headers().size());
  EXPECT_EQ("Content-Type", copy.headers()[1].first);
  ASSERT_NE(nullptr, copy.FrozenBytes());
  EXPECT_EQ(wire, *copy.FrozenBytes());
  // Equal addresses show that one string is shared; comparing text would also pass for a
  // duplicate.
  EXPECT_EQ(original.FrozenBytes().get(), copy.FrozenBytes().get());

  // The changed copy has its own parts, the others keep theirs.
  EXPECT_EQ(nullptr, changed.FrozenBytes());
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nContent-Length:7\r\n"
      "Content-Type:application/json\r\nConnection:close\r\n\r\n{\"a\":1}",
      changed.Serialize());
  EXPECT_EQ(wire, original.Serialize());

  // The shared bytes outlive every response.
  std::shared_ptr<const std::string> bytes = copy.FrozenBytes();
  // The assigned response was never frozen, so original lets go of the block and serializes from
  // its own parts.
  original = ServerResponse(204);
  EXPECT_EQ("HTTP/1.1 204 No Content\r\n\r\n", original.Serialize());
  EXPECT_EQ(wire, *bytes);
}

}  // namespace
}  // namespace net
