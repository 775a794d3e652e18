#include "webdriver/net/pdk_client_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "webdriver/net/pdk_peer_for_testing.h"

namespace webdriver {
namespace {

using RawReply = PdkPeerForTesting::RawReply;

struct Reply {
  int32_t result = 99;
  std::string response;
};

class PdkClientSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    ASSERT_TRUE(
        io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  }

  // Starts `start` on the IO thread and waits (bounded) for its reply.
  Reply Run(base::SingleUseCallback<void(PdkReplyCallback)> start) {
    struct Slot {
      Reply reply;
      base::WaitableEvent done;
    };
    auto slot = std::make_shared<Slot>();
    PdkReplyCallback on_reply = base::BindSingleUse(
        [](std::shared_ptr<Slot> slot, int32_t result,
           const std::string& response) {
          slot->reply = {result, response};
          slot->done.Signal();
        },
        slot);
    io_thread_.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](base::SingleUseCallback<void(PdkReplyCallback)> start,
                          PdkReplyCallback on_reply) {
                         std::move(start).Run(std::move(on_reply));
                       },
                       std::move(start), std::move(on_reply)));
    EXPECT_TRUE(slot->done.TimedWait(base::TimeDelta::FromSeconds(30)));
    return slot->reply;
  }

  Reply Query(int port, const std::string& list) {
    return Run(base::BindSingleUse(
        [](int port, std::string list, PdkReplyCallback callback) {
          PdkClientSocket::RunQueries(port, list, std::move(callback));
        },
        port, list));
  }

  Reply Push(const std::string& serial, const std::string& path,
             const std::string& content) {
    return Run(base::BindSingleUse(
        [](int port, std::string serial, std::string path, std::string content,
           PdkReplyCallback callback) {
          PdkClientSocket::PushFile(port, serial, path, content,
                                    std::move(callback));
        },
        peer_.port(), serial, path, content));
  }

  PdkPeerForTesting peer_;
  base::Thread io_thread_{"pdk io"};
};

TEST_F(PdkClientSocketTest, DecodesFinalReplies) {
  struct Case {
    const char* query;
    std::vector<std::string> reply;
    int32_t result;
    std::string response;
  } cases[] = {
      {"host:version", {"OKAYOKAY0005hello"}, 0, "hello"},
      {"host:features", {"FAIL0010device not found"}, 1, "device not found"},
      {"shell:ls -l", {"OKAY", "0005raw\noutput"}, 0, "0005raw\noutput"},
      {"host:nothing", {}, 1, ""},
      {"host:short", {"OKAY12"}, 1, "12"},
      {"host:strange", {"WHAT0002no"}, 1, "0002no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string query = c.query;
    const RawReply reply{c.reply, false};
    peer_.SetScript([query, reply](const std::string& command) {
      return command == query ? std::optional<RawReply>(reply) : std::nullopt;
    });
    Reply got = Query(peer_.port(), c.query);
    EXPECT_EQ(c.result, got.result);
    EXPECT_EQ(c.response, got.response);
  }
}

TEST_F(PdkClientSocketTest, FramesRequestsAndSplitsQueryLists) {
  peer_.AddDevice("A1", "device");
  Reply got = Query(peer_.port(), "|host:devices||");
  EXPECT_EQ(0, got.result);
  EXPECT_EQ("A1\tdevice\n", got.response);
  EXPECT_EQ(std::vector<std::string>{"host:devices"}, peer_.commands());
  EXPECT_EQ(std::vector<std::string>{"000C"}, peer_.length_prefixes());

  got = Query(peer_.port(), "|");
  EXPECT_EQ(net::ERR_INVALID_ARGUMENT, got.result);
  EXPECT_EQ("", got.response);
  EXPECT_EQ(1u, peer_.commands().size());

  got = Query(peer_.port(), "shell:" + std::string(65530, 'x'));
  EXPECT_EQ(net::ERR_MSG_TOO_BIG, got.result);
}

TEST_F(PdkClientSocketTest, LaterQueriesRunAfterAFailedOne) {
  peer_.SetScript([](const std::string& command) -> std::optional<RawReply> {
    if (command == "host:transport:gone") return RawReply{{"FAIL"}, true};
    return std::nullopt;
  });
  peer_.SetShellOutput("echo hi", "hi\n");
  Reply got = Query(peer_.port(), "host:transport:gone|shell:echo hi");
  EXPECT_EQ(0, got.result);
  EXPECT_EQ("hi\n", got.response);
  EXPECT_EQ((std::vector<std::string>{"host:transport:gone", "shell:echo hi"}),
            peer_.commands());
}

TEST_F(PdkClientSocketTest, RefusedConnectionReportsTheNetError) {
  // A bound socket that does not listen refuses connections to its port.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  Reply got = Query(ntohs(address.sin_port), "host:devices");
  close(fd);
  EXPECT_EQ(net::ERR_CONNECTION_REFUSED, got.result);
  EXPECT_EQ("", got.response);
}

TEST_F(PdkClientSocketTest, PushSendsWholeContentInChunks) {
  peer_.AddDevice("S1", "device");
  std::string content(70000, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 7) % 251);
  Reply got = Push("S1", "/data/local/tmp/file", content);
  EXPECT_EQ(0, got.result);
  EXPECT_EQ("OKAY", got.response);
  auto files = peer_.files();
  ASSERT_EQ(1u, files.count("/data/local/tmp/file"));
  EXPECT_TRUE(files["/data/local/tmp/file"].content == content);
  EXPECT_EQ(0600u, files["/data/local/tmp/file"].mode);
  EXPECT_EQ((std::vector<uint32_t>{32768, 32768, 4464}),
            peer_.data_packet_lengths());
  EXPECT_EQ((std::vector<std::string>{"host:transport:S1", "sync:"}),
            peer_.commands());
}

TEST_F(PdkClientSocketTest, PushOfEmptyFileSendsNoData) {
  peer_.AddDevice("S1", "device");
  Reply got = Push("S1", "/sdcard/empty", "");
  EXPECT_EQ(0, got.result);
  auto files = peer_.files();
  ASSERT_EQ(1u, files.count("/sdcard/empty"));
  EXPECT_EQ("", files["/sdcard/empty"].content);
  EXPECT_TRUE(peer_.data_packet_lengths().empty());
}

TEST_F(PdkClientSocketTest, PushFinalStatusWord) {
  peer_.AddDevice("S1", "device");
  struct Case {
    std::vector<std::string> pieces;
    int32_t result;
    std::string response;
  } cases[] = {
      {{"OK", "AY"}, 0, "OKAY"},  // a word split across reads is read whole
      {{"FAIL"}, 1, "FAIL"},
      {{"OKA"}, 1, "FAIL"},  // the server closes after three bytes
  };
  for (const Case& c : cases) {
    peer_.SetPushReply(RawReply{c.pieces, false});
    Reply got = Push("S1", "/sdcard/x", "data");
    EXPECT_EQ(c.result, got.result);
    EXPECT_EQ(c.response, got.response);
  }
}

}  // namespace
}  // namespace webdriver
