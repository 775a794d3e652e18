#include "services/network/public/bindings/url_loader.lumom.h"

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
#include "lumo/bindings/wire_fields.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "url/url_pickle.h"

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

// Records what the client side receives.
class RecordingClient : public URLLoaderClient {
 public:
  void OnEarlyHints(const EarlyHintsInfo& hints) override {
    calls.push_back("hints " + std::to_string(hints.referrer_policy));
  }
  void OnResponse(const URLResponseInfo& head, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>& metadata) override {
    calls.push_back("response " + head.mime_type + " body " +
                    (body.is_valid() ? "yes" : "no") + " metadata " +
                    (metadata ? std::to_string(metadata->size()) : "none"));
  }
  void OnRedirect(const RedirectDescriptor& redirect,
                  const URLResponseInfo&) override {
    calls.push_back("redirect " + std::to_string(redirect.status_code) + " " +
                    redirect.new_url + " " +
                    std::to_string(redirect.new_referrer_policy));
  }
  void OnUploadProgress(int64_t position, int64_t total,
                        OnUploadProgressCallback callback) override {
    calls.push_back("progress " + std::to_string(position) + "/" +
                    std::to_string(total));
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t diff) override {
    calls.push_back("transfer " + std::to_string(diff));
  }
  void OnComplete(const LoadCompletionStatus& status) override {
    calls.push_back("complete " + std::to_string(status.error_code));
  }
  std::vector<std::string> calls;
};

class URLLoaderClientBindingsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
  base::ThreadTaskExecutor executor_;
  RecordingClient client_;
};

TEST_F(URLLoaderClientBindingsTest, CallsArriveEqualAndProgressIsAnswered) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  URLLoaderClientReceiver receiver(&client_, std::move(b),
                                   executor_.GetTaskRunner());
  URLLoaderClientRemote remote(std::move(a), executor_.GetTaskRunner());
  EarlyHintsInfo hints;
  hints.referrer_policy = 8;
  remote->OnEarlyHints(hints);
  RedirectDescriptor redirect;
  redirect.status_code = 307;
  redirect.new_url = "https://b.test/";
  redirect.new_referrer_policy = 7;
  redirect.initiator = OriginRecord{"https", "a.test", 443, TokenRecord{1, 2}};
  redirect.final_value = 0xFFFFFFFFFFFFFFFDull;
  remote->OnRedirect(redirect, URLResponseInfo{});
  URLResponseInfo head;
  head.mime_type = "text/plain";
  remote->OnResponse(head, lumo::ScopedHandle(), std::vector<uint8_t>{1, 2});
  bool answered = false;
  remote->OnUploadProgress(
      5, 9, base::BindSingleUse([](bool* answered) { *answered = true; },
                                &answered));
  remote->OnTransferSize(-7);
  LoadCompletionStatus status;
  status.error_code = -2;
  remote->OnComplete(status);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client_.calls,
            (std::vector<std::string>{
                "hints 8", "redirect 307 https://b.test/ 7",
                "response text/plain body no metadata 2", "progress 5/9",
                "transfer -7", "complete -2"}));
  EXPECT_TRUE(answered);
}

TEST_F(URLLoaderClientBindingsTest, LargeCachedMetadataCrossesInSharedMemory) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  struct MetadataClient : RecordingClient {
    void OnResponse(const URLResponseInfo&, lumo::ScopedHandle,
                    const std::optional<std::vector<uint8_t>>& m) override {
      metadata = m;
    }
    std::optional<std::vector<uint8_t>> metadata;
  } client;
  URLLoaderClientReceiver receiver(&client, std::move(b),
                                   executor_.GetTaskRunner());
  URLLoaderClientRemote remote(std::move(a), executor_.GetTaskRunner());
  std::vector<uint8_t> large(200 * 1024);
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 13 + 1);
  remote->OnResponse(URLResponseInfo{}, lumo::ScopedHandle(), large);
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(client.metadata.has_value());
  EXPECT_EQ(*client.metadata, large);
}

TEST_F(URLLoaderClientBindingsTest, RedirectRecordsRoundTrip) {
  RedirectDescriptor redirect;
  redirect.initiator = OriginRecord{"https", "a.test", 8443, std::nullopt};
  redirect.status_code = 301;
  redirect.new_method = "GET";
  redirect.new_url = "https://c.test/x";
  redirect.new_site_for_cookies.site.site =
      OriginRecord{"https", "c.test", 443, TokenRecord{5, 6}};
  redirect.new_site_for_cookies.schemefully_same = true;
  redirect.new_referrer = "https://a.test/";
  redirect.is_signed_exchange_fallback_redirect = true;
  redirect.new_referrer_policy = 3;
  redirect.final_value = 0x8000000000000001ull;
  lumo::Message message(1, 0, 0);
  const size_t at = SerializeRedirectDescriptor(redirect, &message);
  const uint8_t* data = message.data() + at;
  RedirectDescriptor back;
  ASSERT_TRUE(ReadRedirectDescriptor(data, &message, &back));
  EXPECT_EQ(back, redirect);
  // A byte array cut short by any amount is no serial payload, which is
  // always whole 4-byte words: it fails to read, never reads as less.
  auto* array = const_cast<uint8_t*>(lumo::wire::Target(data, 8));
  uint32_t& count = reinterpret_cast<uint32_t*>(array)[1];
  const uint32_t whole = count;
  for (uint32_t cut : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(cut);
    count = whole - cut;
    RedirectDescriptor short_read;
    EXPECT_FALSE(ReadRedirectDescriptor(data, &message, &short_read));
  }
  count = whole;
  EXPECT_DEATH(
      {
        RedirectDescriptor bad;
        bad.new_referrer_policy = 8;
        SerializeRedirectDescriptor(bad, &message);
      },
      "referrer policy 8 has no wire form");
}

// The pickled form refuses an origin whose nonce is all zero and parts that
// make no origin; the empty record (a null site's) and opaque origins with
// or without a precursor read.
TEST_F(URLLoaderClientBindingsTest, PickledRedirectOriginsMustBeOrigins) {
  const struct {
    const char* name;
    OriginRecord site;
    bool reads;
  } cases[] = {
      {"null site", OriginRecord{}, true},
      {"tuple", OriginRecord{"https", "c.test", 443, std::nullopt}, true},
      {"opaque", OriginRecord{"", "", 0, TokenRecord{1, 0}}, true},
      {"zero nonce", OriginRecord{"https", "c.test", 443, TokenRecord{0, 0}}, false},
      {"no host", OriginRecord{"https", "", 443, std::nullopt}, false},
      {"uncanonical host", OriginRecord{"https", "C.TEST", 443, std::nullopt}, false},
      {"bad precursor", OriginRecord{"https", "", 443, TokenRecord{1, 2}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool as_initiator : {false, true}) {
      RedirectDescriptor redirect;
      redirect.new_url = "https://c.test/x";
      if (as_initiator) {
        redirect.initiator = c.site;
      } else {
        redirect.new_site_for_cookies.site.site = c.site;
      }
      base::SerialBuffer serial;
      WriteRedirectDescriptor(redirect, &serial);
      base::SerialBufferReader reader(serial);
      RedirectDescriptor back;
      EXPECT_EQ(ReadRedirectDescriptor(&reader, &back), c.reads) << as_initiator;
    }
  }
}

// A pickled redirect with `url_text` written as its URL string and
// `last` as its final field.
base::SerialBuffer PickledRedirect(const std::string& url_text, uint64_t last) {
  base::SerialBuffer serial;
  serial.WriteUInt32(0);  // no initiator
  serial.WriteUInt32(302);
  serial.WriteBytesWithLength("GET", 3);
  serial.WriteBytesWithLength(url_text.data(), url_text.size());
  serial.WriteBytesWithLength("", 0);  // the null site: scheme, host,
  serial.WriteBytesWithLength("", 0);
  serial.WriteUInt16(0);               // port, no nonce
  serial.WriteUInt32(0);
  serial.WriteUInt32(0);               // not schemefully same
  serial.WriteBytesWithLength("", 0);  // referrer
  const uint8_t no = 0;
  serial.WriteBytes(&no, 1);  // not upgraded
  serial.WriteBytes(&no, 1);  // no signed-exchange fallback
  serial.WriteUInt32(2);  // referrer policy
  serial.WriteUInt64(last);
  return serial;
}

// The new URL goes through URL pickling: only a valid URL within the
// 2 MiB bound reads, and the writer sends any other as the empty text.
// The record ends with a plain 64-bit value.
TEST_F(URLLoaderClientBindingsTest, PickledRedirectUrlAndLastField) {
  const std::string long_url =
      "https://c.test/" + std::string(url::kMaxPickledURLLength, 'a');
  const struct {
    const char* name;
    std::string url_text;
    bool reads;
  } cases[] = {
      {"valid", "https://c.test/x", true},
      {"empty", "", true},
      {"not a URL", "no url", false},
      {"past the bound", long_url, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::SerialBuffer serial = PickledRedirect(c.url_text, 0xFEDCBA9876543210ull);
    base::SerialBufferReader reader(serial);
    RedirectDescriptor back;
    ASSERT_EQ(ReadRedirectDescriptor(&reader, &back), c.reads);
    if (!c.reads) continue;
    EXPECT_EQ(back.new_url, c.url_text);
    EXPECT_EQ(back.final_value, 0xFEDCBA9876543210ull);
    // Nothing follows the last field.
    const uint8_t* extra = nullptr;
    EXPECT_FALSE(reader.ReadBytes(&extra, 1));
    // Writing the record back gives the same bytes.
    base::SerialBuffer again;
    WriteRedirectDescriptor(back, &again);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.payload()),
                          again.payload_size()),
              std::string(reinterpret_cast<const char*>(serial.payload()),
                          serial.payload_size()));
  }
  for (const std::string& unsent : {std::string("no url"), long_url}) {
    RedirectDescriptor redirect;
    redirect.new_url = unsent;
    base::SerialBuffer serial;
    WriteRedirectDescriptor(redirect, &serial);
    base::SerialBufferReader reader(serial);
    RedirectDescriptor back;
    ASSERT_TRUE(ReadRedirectDescriptor(&reader, &back));
    EXPECT_EQ(back.new_url, "");
  }
}

TEST_F(URLLoaderClientBindingsTest, MessagesFailingChecksAreNotDispatched) {
  enum Method { kResponse, kRedirect, kProgress, kComplete };
  const struct {
    const char* name;
    Method method;
    uint32_t flags;
    size_t offset;  // in the params
    uint64_t value;
    int width;
    std::string log_line;     // empty when validation passes
    std::string bad_message;  // what a failed read reports
  } cases[] = {
      {"response without body or metadata", kResponse, 0, 0, 0, 0, "", ""},
      {"response expecting a reply", kResponse, lumo::kMessageExpectsResponse,
       0, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS", ""},
      {"response without a head", kResponse, 0, 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "1)",
       ""},
      {"progress without the reply flag", kProgress, 0, 0, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS", ""},
      {"completion without its record", kComplete, 0, 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "1)",
       ""},
      {"redirect record cut short", kRedirect, 0, 0, 0, 0, "",
       "Validation failed for network.lumom.URLLoaderClient.2  "
       "[VALIDATION_ERROR_DESERIALIZATION_FAILED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = RecordingClient();
    test::RawPipePeer peer;
    URLLoaderClientReceiver receiver(&client_, peer.Open(),
                                     executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::test::FakeSystemThunks fake;
    const uint32_t id = c.method == kResponse   ? URLLoaderClient::kOnResponseName
                        : c.method == kRedirect ? URLLoaderClient::kOnRedirectName
                        : c.method == kProgress
                            ? URLLoaderClient::kOnUploadProgressName
                            : URLLoaderClient::kOnCompleteName;
    lumo::Message message(id, c.flags, 0);
    message.set_request_id(c.flags ? 1 : 0);
    if (c.method == kResponse) {
      SerializeURLLoaderClientOnResponseReceivedParams(
          &message, URLResponseInfo{}, lumo::ScopedHandle(), std::nullopt);
    } else if (c.method == kRedirect) {
      RedirectDescriptor redirect;
      redirect.new_url = "https://b.test/";
      SerializeURLLoaderClientOnRedirectReceivedParams(&message, redirect,
                                                       URLResponseInfo{});
      // Cut the serial form to its first 8 bytes.
      const uint64_t record = test::ParamsTarget(message, 8);
      const uint64_t bytes =
          record + 8 + test::ParamsU64(message, record + 8);
      const uint32_t eight = 8;
      std::memcpy(message.mutable_payload() + bytes + 4, &eight, 4);
    } else if (c.method == kProgress) {
      SerializeURLLoaderClientOnUploadProgressParams(&message, 1, 2);
    } else {
      SerializeURLLoaderClientOnCompletedParams(&message,
                                                LoadCompletionStatus{});
    }
    if (c.width) {
      std::memcpy(message.mutable_payload() + c.offset, &c.value, c.width);
    }
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (!c.log_line.empty()) {
      EXPECT_TRUE(client_.calls.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else if (!c.bad_message.empty()) {
      EXPECT_TRUE(client_.calls.empty());
      EXPECT_EQ(fake.bad_messages, std::vector<std::string>{c.bad_message});
    } else {
      EXPECT_EQ(client_.calls, std::vector<std::string>{
                                   "response  body no metadata none"});
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST_F(URLLoaderClientBindingsTest, OnlyProgressHasAReply) {
  test::RawPipePeer peer;
  URLLoaderClientRemote remote(peer.Open(), executor_.GetTaskRunner());
  bool answered = false;
  remote->OnUploadProgress(
      1, 2, base::BindSingleUse([](bool* answered) { *answered = true; },
                                &answered));
  std::optional<lumo::Message> request = peer.Read();
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->flags(), lumo::kMessageExpectsResponse);
  lumo::test::ErrorLogCapture log;
  // A reply under another method's id is refused and closes the pipe.
  lumo::Message reply(URLLoaderClient::kOnTransferSizeName,
                      lumo::kMessageIsResponse, 0);
  reply.set_request_id(request->request_id());
  lumo::wire::AllocateStruct(reply.payload_buffer(), 8);
  ASSERT_TRUE(peer.Write(std::move(reply)));
  EXPECT_FALSE(answered);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD");
}

}  // namespace
}  // namespace network::lumom
