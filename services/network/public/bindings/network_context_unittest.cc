#include "services/network/public/bindings/network_context.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace network::lumom {
namespace {

// Records every call, keeping the pipes it is handed.
class RecordingContext : public NetworkContext {
 public:
  void SetNetworkContextClient(lumo::PendingRemoteHandle client) override {
    clients.push_back(std::move(client));
  }
  void OpenURLLoaderFactory(lumo::PendingReceiverHandle factory,
                            URLLoaderFactoryParams params) override {
    factories.push_back(std::move(factory));
    params_seen.push_back(std::move(params));
  }

  std::vector<lumo::PendingRemoteHandle> clients;
  std::vector<lumo::PendingReceiverHandle> factories;
  std::vector<URLLoaderFactoryParams> params_seen;
};

bool SeesPeerClosed(LumoHandle handle) {
  LumoHandleSignalsState state{};
  lumo::SystemThunks::QueryHandleSignalsState(handle, &state);
  return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
}

// The parameters the WebDriver server's factory asks for.
URLLoaderFactoryParams ServerParams() {
  URLLoaderFactoryParams params;
  params.process_id = BrowserProcessMarker{};
  params.flag_0 = params.flag_1 = true;
  params.is_trusted = true;
  params.trust_token_issuance_policy = 1;
  params.trust_token_redemption_policy = 1;
  params.debug_tag = "webdriver";
  return params;
}

class NetworkContextBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  RecordingContext context_;
};

TEST_F(NetworkContextBindingsTest, CallsArriveEqualOverAPipe) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  NetworkContextReceiver receiver(&context_, std::move(b),
                                  executor_.GetTaskRunner());
  NetworkContextRemote remote(std::move(a), executor_.GetTaskRunner());

  lumo::ScopedHandle factory_remote_end, factory_receiver_end;
  ASSERT_EQ(lumo::CreateMessagePipe(factory_remote_end, factory_receiver_end),
            LUMO_RESULT_OK);
  lumo::ScopedHandle client_end, client_peer;
  ASSERT_EQ(lumo::CreateMessagePipe(client_end, client_peer), LUMO_RESULT_OK);
  remote->SetNetworkContextClient(
      lumo::PendingRemoteHandle(std::move(client_end), 4));
  remote->OpenURLLoaderFactory(
      lumo::PendingReceiverHandle(std::move(factory_receiver_end)),
      ServerParams());
  base::RunLoop().RunUntilIdle();

  ASSERT_EQ(context_.clients.size(), 1u);
  EXPECT_EQ(context_.clients[0].version(), 4u);
  ASSERT_EQ(context_.factories.size(), 1u);
  ASSERT_TRUE(context_.factories[0].is_valid());
  const URLLoaderFactoryParams& seen = context_.params_seen[0];
  const URLLoaderFactoryParams sent = ServerParams();
  EXPECT_EQ(seen.process_id, sent.process_id);
  EXPECT_TRUE(seen.flag_0 && seen.flag_1 && seen.is_trusted);
  EXPECT_FALSE(seen.disable_web_security);
  EXPECT_EQ(seen.trust_token_issuance_policy, 1);
  EXPECT_EQ(seen.trust_token_redemption_policy, 1);
  EXPECT_EQ(seen.debug_tag, "webdriver");
  EXPECT_EQ(seen.isolation_info, sent.isolation_info);
  EXPECT_FALSE(seen.header_client.is_valid());

  // The receiver that arrived is the other end of the caller's pipe.
  EXPECT_FALSE(SeesPeerClosed(context_.factories[0].handle()));
  factory_remote_end.reset();
  EXPECT_TRUE(SeesPeerClosed(context_.factories[0].handle()));
}

// The proxy writes a missing factory receiver as an invalid handle; the
// context refuses the message and closes its pipe, which the caller sees.
TEST_F(NetworkContextBindingsTest, ARefusedCallDisconnectsTheCaller) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  NetworkContextReceiver receiver(&context_, std::move(b),
                                  executor_.GetTaskRunner());
  NetworkContextRemote remote(std::move(a), executor_.GetTaskRunner());
  bool disconnected = false;
  remote.client()->set_connection_error_handler(base::BindSingleUse(
      [](bool* disconnected) { *disconnected = true; }, &disconnected));
  lumo::test::ErrorLogCapture log;
  remote->OpenURLLoaderFactory(lumo::PendingReceiverHandle(), ServerParams());
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(context_.factories.empty());
  EXPECT_TRUE(disconnected);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE "
            "(invalid field 1)");
}

TEST_F(NetworkContextBindingsTest, MessagesFailingValidationCloseThePipe) {
  enum Method { kClient, kOpen };
  const struct {
    const char* name;
    Method method;
    uint32_t name_override;  // 0 keeps the method's id
    uint32_t flags;
    // In the params, or 1000 + n for n in the factory parameters; 0
    // patches nothing.
    size_t patch_offset;
    uint64_t patch_value;
    size_t patch_width;
    const char* log_line;  // null when the call is dispatched
  } cases[] = {
      {"open as sent", kOpen, 0, 0, 0, 0, 0, nullptr},
      {"client as sent", kClient, 0, 0, 0, 0, 0, nullptr},
      {"no factory", kOpen, 0, 0, 8, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
      {"a factory past the handles", kOpen, 0, 0, 8, 1, 4,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {"no parameters", kOpen, 0, 0, 16, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 2)"},
      {"factory parameters without isolation", kOpen, 0, 0, 1048, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 8)"},
      {"params of 16 bytes", kOpen, 0, 0, 0, 16, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"open expects a response", kOpen, 0, lumo::kMessageExpectsResponse, 0, 0,
       0, "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
      {"no client", kClient, 0, 0, 8, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
      {"unknown id", kOpen, 0x2C30AAAD, 0, 0, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingContext context;
    lumo::ScopedHandle peer, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(peer, theirs), LUMO_RESULT_OK);
    auto receiver = std::make_unique<NetworkContextReceiver>(
        &context, std::move(theirs), executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    const uint32_t id = c.name_override ? c.name_override
                        : c.method == kOpen
                            ? NetworkContext::kOpenURLLoaderFactoryName
                            : NetworkContext::kSetNetworkContextClientName;
    lumo::Message message(id, c.flags, 0);
    lumo::ScopedHandle kept, sent;
    ASSERT_EQ(lumo::CreateMessagePipe(kept, sent), LUMO_RESULT_OK);
    if (c.method == kOpen) {
      URLLoaderFactoryParams params = ServerParams();
      SerializeNetworkContextOpenURLLoaderFactoryParams(
          &message, lumo::PendingReceiverHandle(std::move(sent)), params);
    } else {
      SerializeNetworkContextSetNetworkContextClientParams(
          &message, lumo::PendingRemoteHandle(std::move(sent), 0));
    }
    if (c.patch_width) {
      size_t offset = c.patch_offset;
      if (offset >= 1000) {
        uint64_t pointer;
        std::memcpy(&pointer, message.mutable_payload() + 16, 8);
        offset = 16 + pointer + (offset - 1000);
      }
      std::memcpy(message.mutable_payload() + offset, &c.patch_value,
                  c.patch_width);
    }
    message.AttachHandlesForSend();
    ASSERT_EQ(lumo::SystemThunks::WriteMessage(
                  peer.get(), message.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
    base::RunLoop().RunUntilIdle();
    const size_t calls = context.clients.size() + context.factories.size();
    if (c.log_line) {
      EXPECT_EQ(calls, 0u);
      EXPECT_TRUE(SeesPeerClosed(peer.get()));
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      EXPECT_EQ(calls, 1u);
      EXPECT_FALSE(SeesPeerClosed(peer.get()));
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

}  // namespace
}  // namespace network::lumom
