#include "services/network/public/bindings/url_loader.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace network::lumom {
namespace {

// Records every call.
class RecordingLoader : public URLLoader {
 public:
  void FollowRedirect(
      const std::vector<std::string>& removed_headers,
      const HttpRequestHeadersRecord& modified_headers,
      const HttpRequestHeadersRecord& modified_cors_exempt_headers,
      const std::optional<URLRecord>& new_url) override {
    redirects.push_back(
        URLLoaderFollowRedirectParams{removed_headers, modified_headers,
                                      modified_cors_exempt_headers, new_url});
  }
  void SetPriority(int32_t priority, int32_t intra_priority_value) override {
    priorities.push_back({priority, intra_priority_value});
  }

  std::vector<URLLoaderFollowRedirectParams> redirects;
  std::vector<std::pair<int32_t, int32_t>> priorities;
};

class URLLoaderBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A receiver over one end; the test writes raw messages into the other.
  void BindReceiverToRawPeer() {
    lumo::ScopedHandle theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(peer_, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<URLLoaderReceiver>(&loader_, std::move(theirs),
                                                    executor_.GetTaskRunner());
  }

  void WriteFromPeer(lumo::Message message) {
    ASSERT_EQ(lumo::SystemThunks::WriteMessage(
                  peer_.get(), message.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
    base::RunLoop().RunUntilIdle();
  }

  bool PeerSeesClosure() {
    LumoHandleSignalsState state{};
    lumo::SystemThunks::QueryHandleSignalsState(peer_.get(), &state);
    return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
  }

  base::ThreadTaskExecutor executor_;
  RecordingLoader loader_;
  lumo::ScopedHandle peer_;
  std::unique_ptr<URLLoaderReceiver> receiver_;
};

HttpRequestHeadersRecord Headers(std::string name, std::string value) {
  return HttpRequestHeadersRecord{{HeaderPairRecord{
      std::move(name), SingleStringRecord{std::move(value)}}}};
}

TEST_F(URLLoaderBindingsTest, CallsArriveEqual) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  URLLoaderReceiver receiver(&loader_, std::move(b), executor_.GetTaskRunner());
  URLLoaderRemote remote(std::move(a), executor_.GetTaskRunner());
  const URLLoaderFollowRedirectParams sent{{"Cookie", "Authorization"},
                                           Headers("X-A", "1"),
                                           {},
                                           URLRecord{"https://b.test/next"}};
  remote->FollowRedirect(sent.removed_headers, sent.modified_headers,
                         sent.modified_cors_exempt_headers, sent.new_url);
  remote->FollowRedirect({}, {}, {}, std::nullopt);
  remote->SetPriority(5, -3);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(loader_.redirects.size(), 2u);
  EXPECT_EQ(loader_.redirects[0], sent);
  EXPECT_EQ(loader_.redirects[1], URLLoaderFollowRedirectParams{});
  EXPECT_EQ(loader_.priorities,
            (std::vector<std::pair<int32_t, int32_t>>{{5, -3}}));
}

TEST_F(URLLoaderBindingsTest, MessagesFailingValidationCloseThePipe) {
  enum Method { kFollow, kPriority };
  struct Case {
    const char* name;
    Method method;
    uint32_t name_override;  // 0 keeps the method's id
    uint32_t flags;
    size_t patch_offset;  // in the params; 0 patches nothing
    uint64_t patch_value;
    size_t patch_width;
    const char* log_line;  // null when the call is dispatched
  } cases[] = {
      {"redirect as sent", kFollow, 0, 0, 0, 0, 0, nullptr},
      {"modified headers null", kFollow, 0, 0, 16, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 2)"},
      {"removed names null", kFollow, 0, 0, 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 1)"},
      {"new URL null", kFollow, 0, 0, 32, 0, 8, nullptr},
      {"priority 6", kPriority, 0, 0, 8, 6, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      {"priority -1", kPriority, 0, 0, 8, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      {"priority 5", kPriority, 0, 0, 8, 5, 4, nullptr},
      {"expects a response", kPriority, 0, lumo::kMessageExpectsResponse, 0, 0,
       0, "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
      {"unknown id", kPriority, 0x1234, 0, 0, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD"},
      {"params of 8 bytes", kPriority, 0, 0, 0, 8, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loader_ = RecordingLoader();
    BindReceiverToRawPeer();
    lumo::test::ErrorLogCapture log;
    const uint32_t id = c.name_override       ? c.name_override
                        : c.method == kFollow ? URLLoader::kFollowRedirectName
                                              : URLLoader::kSetPriorityName;
    lumo::Message message(id, c.flags, 0);
    if (c.method == kFollow) {
      SerializeURLLoaderFollowRedirectParams(&message, {"a"}, {}, {},
                                             URLRecord{"https://a.test/"});
    } else {
      SerializeURLLoaderChangePriorityParams(&message, 1, 0);
    }
    if (c.patch_width) {
      std::memcpy(message.mutable_payload() + c.patch_offset, &c.patch_value,
                  c.patch_width);
    }
    WriteFromPeer(std::move(message));
    const size_t calls = loader_.redirects.size() + loader_.priorities.size();
    if (c.log_line) {
      EXPECT_EQ(calls, 0u);
      EXPECT_TRUE(PeerSeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      EXPECT_EQ(calls, 1u);
      EXPECT_FALSE(PeerSeesClosure());
      EXPECT_TRUE(log.lines().empty());
    }
    receiver_.reset();
  }
}

}  // namespace
}  // namespace network::lumom
