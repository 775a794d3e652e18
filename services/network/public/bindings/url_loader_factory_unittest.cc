#include "services/network/public/bindings/url_loader_factory.lumom.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::NewPipeEnd;
using test::ParamsTarget;
using test::ParamsU32;
using test::ParamsU64;
using test::RawPipePeer;

struct Load {
  lumo::PendingReceiverHandle loader;
  int32_t request_id;
  uint32_t options;
  ResourceRequest request;
  lumo::PendingRemoteHandle client;
  uint32_t annotation;
};

// Records the loads it is asked to start and the receivers it is given.
class RecordingFactory : public URLLoaderFactory {
 public:
  using URLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(lumo::PendingReceiverHandle loader,
                            int32_t request_id, uint32_t options,
                            ResourceRequest& request,
                            lumo::PendingRemoteHandle client,
                            const TrafficAnnotation& annotation) override {
    loads.push_back(Load{std::move(loader), request_id, options,
                         std::move(request), std::move(client),
                         annotation.hash_code});
  }
  void Clone(lumo::PendingReceiverHandle receiver) override {
    clones.push_back(std::move(receiver));
  }

  std::vector<Load> loads;
  std::vector<lumo::PendingReceiverHandle> clones;
};

class URLLoaderFactoryTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  RecordingFactory factory_;
};

// A policy of a.test that lets b.test (with `scheme`) use feature 5 and
// carries `inherited` as its inherited feature bytes.
PermissionsPolicyRecord PolicyOf(std::string inherited, std::string scheme) {
  PermissionsPolicyRecord policy;
  policy.origin = OriginRecord{"https", "a.test", 443, std::nullopt};
  policy.text = std::move(inherited);
  PolicyDeclaration declaration;
  declaration.feature = 5;
  AllowlistOrigin allowed;
  allowed.pattern = std::move(scheme);
  allowed.host = "b.test";
  allowed.scalars = static_cast<uint32_t>(-1);
  declaration.allowed_origins.push_back(std::move(allowed));
  policy.declarations.push_back(std::move(declaration));
  return policy;
}

ResourceRequest Get() {
  ResourceRequest request;
  request.url.url = "http://127.0.0.1:9222/json/version";
  request.priority = 4;
  return request;
}

TEST_F(URLLoaderFactoryTest, ProxyWritesTheParams) {
  RawPipePeer peer;
  URLLoaderFactoryRemote remote(peer.Open(), executor_.GetTaskRunner());
  ResourceRequest request = Get();
  remote->CreateLoaderAndStart(lumo::PendingReceiverHandle(NewPipeEnd()), 7,
                               0x20,
                               request,
                               lumo::PendingRemoteHandle(NewPipeEnd(), 3),
                               TrafficAnnotation{0x5EED});
  std::optional<lumo::Message> sent = peer.Read();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->name(), 0x082E03E7u);
  EXPECT_EQ(sent->header()->flags, 0u);
  EXPECT_EQ(ParamsU64(*sent, 0), 48u);  // {48, 0}
  EXPECT_EQ(ParamsU32(*sent, 8), 0u);   // loader: handle 0
  EXPECT_EQ(ParamsU32(*sent, 12), 7u);
  EXPECT_EQ(ParamsU32(*sent, 16), 0x20u);
  EXPECT_EQ(ParamsU32(*sent, 20), 0u);
  EXPECT_EQ(ParamsU64(*sent, ParamsTarget(*sent, 24)), 304u);
  EXPECT_EQ(ParamsU64(*sent, 32), 1 | uint64_t{3} << 32);  // handle 1, v3
  const uint64_t annotation = ParamsTarget(*sent, 40);
  EXPECT_EQ(ParamsU64(*sent, annotation), 16u);
  EXPECT_EQ(ParamsU32(*sent, annotation + 8), 0x5EEDu);

  remote->Clone(lumo::PendingReceiverHandle(NewPipeEnd()));
  sent = peer.Read();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->name(), 0x3302AB82u);
  EXPECT_EQ(ParamsU64(*sent, 0), 16u);
  EXPECT_EQ(ParamsU32(*sent, 8), 0u);
}

TEST_F(URLLoaderFactoryTest, CallsArriveEqual) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  URLLoaderFactoryReceiver receiver(&factory_, std::move(b),
                                    executor_.GetTaskRunner());
  URLLoaderFactoryRemote remote(std::move(a), executor_.GetTaskRunner());
  ResourceRequest request = Get();
  request.headers.headers = {{"Accept", SingleStringRecord{"*/*"}}};
  remote->CreateLoaderAndStart(lumo::PendingReceiverHandle(NewPipeEnd()), -9,
                               3, request,
                               lumo::PendingRemoteHandle(NewPipeEnd(), 1),
                               TrafficAnnotation{0xFFFFFFFE});
  remote->Clone(lumo::PendingReceiverHandle(NewPipeEnd()));
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(factory_.loads.size(), 1u);
  const Load& load = factory_.loads[0];
  EXPECT_TRUE(load.loader.is_valid());
  EXPECT_EQ(load.request_id, -9);
  EXPECT_EQ(load.options, 3u);
  EXPECT_EQ(load.request.url, request.url);
  EXPECT_EQ(load.request.headers, request.headers);
  EXPECT_EQ(load.request.priority, 4);
  EXPECT_TRUE(load.client.is_valid());
  EXPECT_EQ(load.client.version(), 1u);
  EXPECT_EQ(load.annotation, 0xFFFFFFFEu);
  ASSERT_EQ(factory_.clones.size(), 1u);
  EXPECT_TRUE(factory_.clones[0].is_valid());
}

TEST_F(URLLoaderFactoryTest, MessagesFailingChecksAreNotDispatched) {
  enum Method { kCreate, kClone };
  const struct {
    const char* name;
    Method method;
    uint32_t flags;
    size_t offset;  // in the params; 1000 + n: in the request record
    uint64_t value;
    int width;
    std::string log_line;     // empty when validation passes
    std::string bad_message;  // what a failed read reports
  } cases[] = {
      {"as sent", kCreate, 0, 0, 0, 0, "", ""},
      {"no loader", kCreate, 0, 8, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)",
       ""},
      {"no request", kCreate, 0, 24, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "4)",
       ""},
      {"no client", kCreate, 0, 32, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 5)",
       ""},
      {"no annotation", kCreate, 0, 40, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "6)",
       ""},
      {"request id and options unchecked", kCreate, 0, 12, ~uint64_t{0}, 8,
       "", ""},
      {"priority 6 in the request", kCreate, 0, 1000 + 96, 6, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE", ""},
      {"an all-zero isolation nonce", kCreate, 0, 0, 0, 0, "",
       "Validation failed for network.lumom.URLLoaderFactory.0  "
       "[VALIDATION_ERROR_DESERIALIZATION_FAILED]"},
      {"expects a response", kCreate, lumo::kMessageExpectsResponse, 0, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS", ""},
      {"clone as sent", kClone, 0, 0, 0, 0, "", ""},
      {"clone expects a response", kClone, lumo::kMessageExpectsResponse, 0,
       0, 0, "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS",
       ""},
      {"clone without a receiver", kClone, 0, 8, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    factory_ = RecordingFactory();
    RawPipePeer peer;
    URLLoaderFactoryReceiver receiver(&factory_, peer.Open(),
                                      executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::test::FakeSystemThunks fake;
    lumo::ScopedHandle loader_peer;
    lumo::Message message(c.method == kCreate
                              ? URLLoaderFactory::kCreateLoaderAndStartName
                              : URLLoaderFactory::kCloneName,
                          c.flags, 0);
    message.set_request_id(c.flags ? 1 : 0);
    if (c.method == kCreate) {
      ResourceRequest request = Get();
      if (!c.bad_message.empty()) {
        // The validator cannot judge a nonce; the reader refuses all zeros.
        request.trusted_params = TrustedParams{};
        request.trusted_params->isolation_info.nonce = TokenRecord{0, 0};
      }
      lumo::ScopedHandle loader_end;
      ASSERT_EQ(lumo::CreateMessagePipe(loader_end, loader_peer),
                LUMO_RESULT_OK);
      SerializeURLLoaderFactoryCreateLoaderAndStartParams(
          &message, lumo::PendingReceiverHandle(std::move(loader_end)), 1, 0,
          request, lumo::PendingRemoteHandle(NewPipeEnd(), 0),
          TrafficAnnotation{1});
    } else {
      SerializeURLLoaderFactoryCloneParams(
          &message, lumo::PendingReceiverHandle(NewPipeEnd()));
    }
    size_t offset = c.offset;
    if (offset >= 1000) offset = ParamsTarget(message, 24) + offset - 1000;
    if (c.width) {
      std::memcpy(message.mutable_payload() + offset, &c.value, c.width);
    }
    ASSERT_TRUE(peer.Write(std::move(message)));
    const bool dispatched =
        !factory_.loads.empty() || !factory_.clones.empty();
    if (!c.log_line.empty()) {
      EXPECT_FALSE(dispatched);
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else if (!c.bad_message.empty()) {
      EXPECT_FALSE(dispatched);
      EXPECT_EQ(fake.bad_messages, std::vector<std::string>{c.bad_message});
      // The loader pipe taken from the message is closed with it.
      LumoHandleSignalsState state{};
      lumo::SystemThunks::QueryHandleSignalsState(loader_peer.get(), &state);
      EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
    } else {
      EXPECT_TRUE(dispatched);
      EXPECT_TRUE(log.lines().empty());
      EXPECT_FALSE(peer.SeesClosure());
    }
  }
}

// Values the validator lets through but the request's readers refuse: the
// message is reported as failing to deserialise (error 17) and not
// dispatched; the near misses beside them are dispatched.
TEST_F(URLLoaderFactoryTest, RequestsTheReadersRefuseAreNotDispatched) {
  using Spoil = void (*)(ResourceRequest&);
  const struct {
    const char* name;
    Spoil spoil;
    bool reads;
    // A text to put in place of the first "http://127.0.0.1:9222/" on the
    // wire: what our own writer never sends.
    const char* received = nullptr;
  } cases[] = {
      {"an unparsable url", [](ResourceRequest&) {}, false,
       "http://127.0.0.1:99999"},
      {"an unparsable url as the writer sends it",
       [](ResourceRequest& r) { r.url.url = "http://[x"; }, true},
      {"an empty url", [](ResourceRequest& r) { r.url.url.clear(); }, true},
      {"an unparsable referrer",
       [](ResourceRequest& r) {
         r.url.url = "https://a.test/";
         r.referrer.url = "http://127.0.0.1:9222/";
       },
       false, "not a URL, only a text"},
      {"an initiator that is no origin",
       [](ResourceRequest& r) {
         r.request_initiator = OriginRecord{"https", "", 443, std::nullopt};
       },
       false},
      {"an isolated-world origin that is no origin",
       [](ResourceRequest& r) {
         r.isolated_world_origin = OriginRecord{"", "", 0, std::nullopt};
       },
       false},
      {"a header name with a space",
       [](ResourceRequest& r) { r.headers.headers.push_back({"X A", {"1"}}); },
       false},
      {"an empty header name",
       [](ResourceRequest& r) { r.headers.headers.push_back({"", {"1"}}); },
       false},
      {"a header value with a CR",
       [](ResourceRequest& r) {
         r.cors_exempt_headers.headers.push_back({"X-A", {"1\r2"}});
       },
       false},
      {"a header value with a LF after trimming",
       [](ResourceRequest& r) {
         r.headers.headers.push_back({"X-A", {" 1\n "}});
       },
       false},
      {"an all-zero throttling profile",
       [](ResourceRequest& r) { r.throttling_profile = TokenRecord{0, 0}; },
       false},
      {"an all-zero auth context token",
       [](ResourceRequest& r) { r.auth_context_token = TokenRecord{0, 0}; },
       false},
      {"an all-zero third token",
       [](ResourceRequest& r) { r.aux_token_3 = TokenRecord{0, 0}; }, false},
      {"an all-zero fourth token",
       [](ResourceRequest& r) { r.aux_token_4 = TokenRecord{0, 0}; }, false},
      {"an all-zero fifth token",
       [](ResourceRequest& r) { r.aux_token_5 = TokenRecord{0, 0}; }, false},
      {"a token with one zero half",
       [](ResourceRequest& r) { r.aux_token_5 = TokenRecord{0, 1}; }, true},
      {"an all-zero web bundle token",
       [](ResourceRequest& r) {
         r.web_bundle_params = WebBundleTokenRecord{};
         r.web_bundle_params->bundle_url.url = "https://a.test/b.wbn";
       },
       false},
      {"inconsistent isolation",
       [](ResourceRequest& r) {
         r.trusted_params = TrustedParams{};
         r.trusted_params->isolation_info.request_type = 0;
       },
       false},
      {"a permissions policy with 19 inherited bytes",
       [](ResourceRequest& r) {
         r.permissions_policy = PolicyOf(std::string(19, '\x01'), "https");
       },
       true},
      {"a permissions policy with 20 inherited bytes",
       [](ResourceRequest& r) {
         r.permissions_policy = PolicyOf(std::string(20, '\x01'), "https");
       },
       false},
      {"a permissions policy allowing an origin without a scheme",
       [](ResourceRequest& r) { r.permissions_policy = PolicyOf("", ""); },
       false},
      {"a permissions policy of an origin that is no origin",
       [](ResourceRequest& r) {
         r.permissions_policy = PolicyOf("", "https");
         r.permissions_policy->origin = OriginRecord{"", "", 0, std::nullopt};
       },
       false},
      {"default trusted params", [](ResourceRequest& r) {
         r.trusted_params = TrustedParams{};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    factory_ = RecordingFactory();
    RawPipePeer peer;
    URLLoaderFactoryReceiver receiver(&factory_, peer.Open(),
                                      executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::test::FakeSystemThunks fake;
    lumo::Message message(URLLoaderFactory::kCreateLoaderAndStartName, 0, 0);
    ResourceRequest request = Get();
    c.spoil(request);
    SerializeURLLoaderFactoryCreateLoaderAndStartParams(
        &message, lumo::PendingReceiverHandle(NewPipeEnd()), 1, 0, request,
        lumo::PendingRemoteHandle(NewPipeEnd(), 0), TrafficAnnotation{1});
    if (c.received) {
      const std::string sent = "http://127.0.0.1:9222/";
      ASSERT_EQ(std::strlen(c.received), sent.size());
      uint8_t* bytes = message.mutable_data();
      const std::string_view all(reinterpret_cast<const char*>(bytes),
                                 message.data_num_bytes());
      const size_t at = all.find(sent);
      ASSERT_NE(at, std::string_view::npos);
      std::memcpy(bytes + at, c.received, sent.size());
    }
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.reads) {
      EXPECT_TRUE(log.lines().empty());
      EXPECT_EQ(factory_.loads.size(), 1u);
      EXPECT_TRUE(fake.bad_messages.empty());
    } else {
      EXPECT_TRUE(factory_.loads.empty());
      EXPECT_EQ(fake.bad_messages,
                std::vector<std::string>{
                    "Validation failed for network.lumom.URLLoaderFactory.0  "
                    "[VALIDATION_ERROR_DESERIALIZATION_FAILED]"});
    }
  }
}

// Header values lose their outer spaces and tabs; names that differ only in
// case end as the first one holding the last value.
TEST_F(URLLoaderFactoryTest, RequestHeadersAreTrimmedAndMerged) {
  RawPipePeer peer;
  URLLoaderFactoryReceiver receiver(&factory_, peer.Open(),
                                    executor_.GetTaskRunner());
  lumo::Message message(URLLoaderFactory::kCreateLoaderAndStartName, 0, 0);
  ResourceRequest request = Get();
  request.headers.headers = {{"Accept", {" \ta/b \t"}},
                             {"X-One", {"1"}},
                             {"accept", {"c/d"}},
                             {"X-Empty", {" \t "}}};
  SerializeURLLoaderFactoryCreateLoaderAndStartParams(
      &message, lumo::PendingReceiverHandle(NewPipeEnd()), 1, 0, request,
      lumo::PendingRemoteHandle(NewPipeEnd(), 0), TrafficAnnotation{1});
  ASSERT_TRUE(peer.Write(std::move(message)));
  ASSERT_EQ(factory_.loads.size(), 1u);
  const std::vector<HeaderPairRecord> expected = {
      {"Accept", {"c/d"}}, {"X-One", {"1"}}, {"X-Empty", {""}}};
  EXPECT_EQ(factory_.loads[0].request.headers.headers, expected);
}

}  // namespace
}  // namespace network::lumom
