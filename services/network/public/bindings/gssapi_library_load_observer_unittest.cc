/*
 * Checks a notice that has no parameters and no reply, from both ends of a pipe. The first test
 * sends it through a remote and reads the raw message at the other end. The second writes raw
 * messages, one correct and two damaged, to a receiver and watches the observer's count, the pipe
 * and the error log.
 */
#include "services/network/public/bindings/gssapi_library_load_observer.lumom.h"

#include <cstring>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::ParamsU32;
using test::RawPipePeer;

// Counts the notices that get through, so a refused message must leave the count at 0.
class CountingObserver : public GssapiLibraryLoadObserver {
 public:
  void OnBeforeGssapiLibraryLoad() override { ++notices; }
  int notices = 0;
};

class GssapiLibraryLoadObserverTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  CountingObserver observer_;
};

TEST_F(GssapiLibraryLoadObserverTest, TheNoticeIsABareStructWithoutReply) {
  RawPipePeer peer;
  GssapiLibraryLoadObserverRemote remote(peer.Open(),
                                         executor_.GetTaskRunner());
  remote->OnBeforeGssapiLibraryLoad();
  std::optional<lumo::Message> sent = peer.Read();
  ASSERT_TRUE(sent.has_value());
  // The id is wire format: the receiving side's table names the notice by it.
  EXPECT_EQ(sent->name(), 0x4A105B4Bu);
  EXPECT_EQ(sent->flags(), 0u);
  // The payload is just a struct header: size 8, then version 0.
  EXPECT_EQ(sent->payload_num_bytes(), 8u);
  EXPECT_EQ(ParamsU32(*sent, 0), 8u);
  EXPECT_EQ(ParamsU32(*sent, 4), 0u);
}

TEST_F(GssapiLibraryLoadObserverTest, ReceiverChecksTheNotice) {
  const struct {
    const char* name;
    uint32_t flags;
    uint32_t size;         // the struct header's size word
    const char* log_line;  // null when dispatched
  } cases[] = {
      {"as sent", 0, 8, nullptr},
      {"expecting a reply", lumo::kMessageExpectsResponse, 8,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
      {"header of 0 bytes", 0, 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The receiver gets the same observer in each case, so the count has to start again from 0.
    observer_ = CountingObserver();
    RawPipePeer peer;
    GssapiLibraryLoadObserverReceiver receiver(&observer_, peer.Open(),
                                               executor_.GetTaskRunner());
    // Capturing starts before the message is written, so a line logged while it is handled is not
    // missed.
    lumo::test::ErrorLogCapture log;
    lumo::Message message(
        GssapiLibraryLoadObserver::kOnBeforeGssapiLibraryLoadName, c.flags, 0);
    message.set_request_id(c.flags);
    SerializeGssapiLibraryLoadObserverOnBeforeGssapiLibraryLoadParams(&message);
    // The serializer has just written a valid header, so this has to come after it. It replaces
    // only the size and leaves the version at 0.
    std::memcpy(message.mutable_payload(), &c.size, 4);
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.log_line) {
      EXPECT_EQ(observer_.notices, 0);
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      EXPECT_EQ(observer_.notices, 1);
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

}  // namespace
}  // namespace network::lumom
