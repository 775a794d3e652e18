/*
 * Tests the interface that creates proxy-resolving sockets, with FakeFactory as its
 * implementation. A round trip through a remote and a receiver covers the arguments and both kinds
 * of reply. The other tests write serialized requests into the pipe by hand, which allows them to
 * inspect the raw bytes of a reply and to patch single fields of a request. A patched request must
 * either reach the factory with the expected options or be refused with one known log line and a
 * closed pipe.
 */
#include "services/network/public/bindings/proxy_resolving_socket_factory.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "services/network/public/bindings/test/record_test_util.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::NewPipeEnd;
using test::ParamsU32;
using test::ParamsU64;
using test::RawPipePeer;
using test::NullField;
using test::Write;

// One request as the factory saw it.
struct Request {
  URLRecord url;
  NetworkAnonymizationKey key;
  std::optional<ProxyResolvingSocketOptions> options;
  uint32_t annotation_hash = 0;
  // The handles end with the call that received them, so only whether they were valid is kept.
  bool receiver_valid = false;
  bool observer_valid = false;
};

// Answers with the configured error; on success with both addresses and two
// streams.
class FakeFactory : public ProxyResolvingSocketFactory {
 public:
  void CreateProxyResolvingSocket(
      const URLRecord& url, const NetworkAnonymizationKey& key,
      const std::optional<ProxyResolvingSocketOptions>& options,
      const TrafficAnnotation& annotation, lumo::PendingReceiverHandle receiver,
      lumo::PendingRemoteHandle observer,
      CreateProxyResolvingSocketCallback callback) override {
    // Recorded before the error is looked at, so requests that are answered with a failure are
    // counted too.
    requests.push_back({url, key, options, annotation.hash_code,
                        receiver.is_valid(), observer.is_valid()});
    if (error) {
      // A failure carries neither addresses nor streams: the optionals are empty and the handles
      // invalid.
      std::move(callback).Run(error, std::nullopt, std::nullopt,
                              lumo::ScopedHandle(), lumo::ScopedHandle());
      return;
    }
    std::move(callback).Run(0, kLocal, kPeer, NewPipeEnd(), NewPipeEnd());
  }

  // Being static, these constants don't block the assignment that resets the factory between
  // cases, and tests can name them without an instance.
  static inline const IPEndPointRecord kLocal{IPAddressRecord{{127, 0, 0, 1}},
                                              40000};
  static inline const IPEndPointRecord kPeer{IPAddressRecord{{127, 0, 0, 2}},
                                             443};
  int32_t error = 0;
  std::vector<Request> requests;
};

class ProxyResolvingSocketFactoryTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  FakeFactory factory_;
};

const URLRecord kURL{"https://server.test/"};

// The filled form of the key; the round trip also sends the other form, EmptyKeyMarker.
NetworkAnonymizationKey Key() {
  return AnonymizationKeyData{
      SiteRecord{OriginRecord{"https", "top.test", 443, std::nullopt}}, true,
      TokenRecord{1, 2}, 1};
}

// Writes the params of a request that passes the checks. The fields lie at 8 for the URL, 16 for
// the key, 32 for the options, 40 for the annotation, 48 for the socket receiver and 52 for the
// observer. The key takes 16 bytes in place, which is why the options follow at 32.
void Create(lumo::Message* message,
            std::optional<ProxyResolvingSocketOptions> options) {
  SerializeProxyResolvingSocketFactoryCreateProxyResolvingSocketParams(
      message, kURL, Key(), options, TrafficAnnotation{3},
      lumo::PendingReceiverHandle(NewPipeEnd()),
      lumo::PendingRemoteHandle(NewPipeEnd(), 0));
}

TEST_F(ProxyResolvingSocketFactoryTest, RequestsArriveAndRepliesReturn) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  ProxyResolvingSocketFactoryReceiver receiver(&factory_, std::move(b),
                                               executor_.GetTaskRunner());
  ProxyResolvingSocketFactoryRemote remote(std::move(a),
                                           executor_.GetTaskRunner());
  struct Reply {
    int32_t error;
    std::optional<IPEndPointRecord> local, peer;
    bool receive_valid, send_valid;
  };
  std::vector<Reply> replies;
  // Captures `replies` by reference, so the vector has to outlive both runs of the loop below.
  auto on_reply = [&](int32_t error,
                      const std::optional<IPEndPointRecord>& local,
                      const std::optional<IPEndPointRecord>& peer,
                      lumo::ScopedHandle receive, lumo::ScopedHandle send) {
    replies.push_back(
        {error, local, peer, receive.is_valid(), send.is_valid()});
  };
  remote->CreateProxyResolvingSocket(
      kURL, Key(), ProxyResolvingSocketOptions{true}, TrafficAnnotation{0xABC},
      lumo::PendingReceiverHandle(NewPipeEnd()),
      lumo::PendingRemoteHandle(NewPipeEnd(), 0),
      base::BindSingleUse(on_reply));
  // The first request has to be answered before the error is set; without this run both requests
  // would see -130.
  base::RunLoop().RunUntilIdle();
  factory_.error = -130;
  // Leaves out what a request may lack: the options and the observer. The key is the empty marker
  // and the annotation a default one.
  remote->CreateProxyResolvingSocket(
      kURL, EmptyKeyMarker{}, std::nullopt, TrafficAnnotation{},
      lumo::PendingReceiverHandle(NewPipeEnd()), lumo::PendingRemoteHandle(),
      base::BindSingleUse(on_reply));
  base::RunLoop().RunUntilIdle();

  ASSERT_EQ(factory_.requests.size(), 2u);
  const Request& first = factory_.requests[0];
  EXPECT_EQ(first.url, kURL);
  EXPECT_EQ(first.key, Key());
  EXPECT_EQ(first.options, ProxyResolvingSocketOptions{true});
  EXPECT_EQ(first.annotation_hash, 0xABCu);
  EXPECT_TRUE(first.receiver_valid);
  EXPECT_TRUE(first.observer_valid);
  const Request& second = factory_.requests[1];
  EXPECT_EQ(second.key, NetworkAnonymizationKey(EmptyKeyMarker{}));
  EXPECT_FALSE(second.options.has_value());
  EXPECT_FALSE(second.observer_valid);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].error, 0);
  EXPECT_EQ(replies[0].local, FakeFactory::kLocal);
  EXPECT_EQ(replies[0].peer, FakeFactory::kPeer);
  EXPECT_TRUE(replies[0].receive_valid && replies[0].send_valid);
  EXPECT_EQ(replies[1].error, -130);
  EXPECT_FALSE(replies[1].local.has_value() || replies[1].peer.has_value());
  EXPECT_FALSE(replies[1].receive_valid || replies[1].send_valid);
}

TEST_F(ProxyResolvingSocketFactoryTest, AFailedConnectRepliesEmpty) {
  factory_.error = -2;
  RawPipePeer peer;
  ProxyResolvingSocketFactoryReceiver receiver(&factory_, peer.Open(),
                                               executor_.GetTaskRunner());
  // Built by hand, so the test sets the expects-response flag and the id itself. The reply must
  // carry the same id, 4.
  lumo::Message request(
      ProxyResolvingSocketFactory::kCreateProxyResolvingSocketName,
      lumo::kMessageExpectsResponse, 0);
  request.set_request_id(4);
  Create(&request, std::nullopt);
  ASSERT_TRUE(peer.Write(std::move(request)));
  std::optional<lumo::Message> reply = peer.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->request_id(), 4u);
  // The reply's 40 bytes are the header, the error at 8, one stream handle at 12, the two address
  // pointers at 16 and 24, the other handle at 32, and padding. The handle at 12 fills the gap
  // that the 4-byte error leaves before the 8-byte pointers.
  EXPECT_EQ(ParamsU32(*reply, 0), 40u);
  EXPECT_EQ(ParamsU32(*reply, 8), static_cast<uint32_t>(-2));
  // An invalid handle is written as 0xFFFFFFFF, an absent address as a pointer of 0.
  EXPECT_EQ(ParamsU32(*reply, 12), 0xFFFFFFFFu);
  EXPECT_EQ(ParamsU64(*reply, 16), 0u);
  EXPECT_EQ(ParamsU64(*reply, 24), 0u);
  EXPECT_EQ(ParamsU32(*reply, 32), 0xFFFFFFFFu);
}

TEST_F(ProxyResolvingSocketFactoryTest, RequestsFailingChecksAreNotDispatched) {
  // Options and observer may be missing; the URL, key, annotation and socket receiver may not. The
  // field numbers in the log lines count the arguments from 1, so the annotation is 4 and the
  // receiver 5. Only bit 0 of the options byte counts: 0x02 arrives as false and 0x03 as true.
  const struct {
    const char* name;
    size_t offset;  // in the params; 1000 and up in the options record
    uint64_t value;
    int width;             // 0 patches nothing
    std::string log_line;  // empty when dispatched
    bool use_tls = false;  // what the factory sees when dispatched
  } cases[] = {
      {"as sent", 0, 0, 0, "", true},
      {"no URL", 8, 0, 8, NullField(1)},
      {"key of size 0", 16, 0, 4, NullField(2)},
      {"no options", 32, 0, 8, ""},
      {"options byte 0x02", 1008, 0x02, 1, ""},
      {"options byte 0x03", 1008, 0x03, 1, "", true},
      {"no annotation", 40, 0, 8, NullField(4)},
      {"invalid socket receiver", 48, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 5)"},
      {"no observer", 52, 0xFFFFFFFF, 4, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the previous case, so the counts below belong to this one.
    factory_ = FakeFactory();
    RawPipePeer peer;
    ProxyResolvingSocketFactoryReceiver receiver(&factory_, peer.Open(),
                                                 executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::Message message(
        ProxyResolvingSocketFactory::kCreateProxyResolvingSocketName,
        lumo::kMessageExpectsResponse, 0);
    message.set_request_id(1);
    Create(&message, ProxyResolvingSocketOptions{true});
    size_t offset = c.offset;
    // A pointer field holds the distance from itself to its target, so the options record starts
    // at 32 plus the value stored there. Offset 1008 then means byte 8 of that record, the first
    // after its header.
    if (offset >= 1000) offset = 32 + ParamsU64(message, 32) + (offset - 1000);
    // Copies the first `width` bytes of the value, which are its low ones on a little-endian
    // machine. Width 0 copies nothing and leaves the request as serialized.
    std::memcpy(message.mutable_payload() + offset, &c.value, c.width);
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.log_line.empty()) {
      // Looked at right after Write with no run loop in between, so this relies on Write to have
      // let the receiver run.
      ASSERT_EQ(factory_.requests.size(), 1u);
      // Absent options count as use_tls false here, which lets the case without options share this
      // check.
      EXPECT_EQ(factory_.requests[0].options.value_or(
                    ProxyResolvingSocketOptions{false}),
                ProxyResolvingSocketOptions{c.use_tls});
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_TRUE(factory_.requests.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    }
  }
}

}  // namespace
}  // namespace network::lumom
