// The durable-message collectors of debugging clients through real loads:
// which requests get them, and what the loader feeds them.

#include "services/network/loader/test/url_loader_fixture.h"

namespace network {
namespace {

constexpr uint64_t kProfileHigh = 0x1234;
constexpr uint64_t kProfileLow = 0x5678;

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class URLLoaderDurableMessagesTest : public URLLoaderRealRoadTest {
 protected:
  void SetUp() override {
    URLLoaderRealRoadTest::SetUp();
    auto manager = std::make_unique<DurableMessageCollectorManager>();
    manager_ = manager.get();
    first_ = manager_->AddCollector(base::RandomToken(kProfileHigh, kProfileLow));
    second_ = manager_->AddCollector(base::RandomToken(kProfileHigh, kProfileLow));
    other_profile_ = manager_->AddCollector(base::RandomToken(9, 9));
    context_->SetDurableMessageCollectorManager(std::move(manager));
  }

  lumom::URLRequestRecord Request(const std::string& path) {
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(path);
    request.method = "GET";
    request.throttling_profile = lumom::TokenRecord{kProfileHigh, kProfileLow};
    request.debug_request_id = "REQ-1";
    return request;
  }

  void Load(TestClient* client, lumom::URLRequestRecord request,
            uint32_t options = 0) {
    StartRequest(client, std::move(request), options);
    Wait(client);
    base::RunLoop().RunUntilIdle();
    ASSERT_EQ(client->completions, 1);
    EXPECT_EQ(client->status->error_code, net::OK);
  }

  DurableMessageCollectorManager* manager_ = nullptr;
  DurableMessageCollector* first_ = nullptr;
  DurableMessageCollector* second_ = nullptr;
  DurableMessageCollector* other_profile_ = nullptr;
};

TEST_F(URLLoaderDurableMessagesTest, EveryCollectorOfTheProfileGetsTheBody) {
  struct Case {
    std::string path;
    bool client_decodes;
    uint32_t options;
    std::vector<int32_t> decoding_types;
  } cases[] = {
      {"/chunked", false, 0, {}},
      {"/empty", false, 0, {}},
      // The client decodes: the collectors get the gzip bytes and are told
      // the body's coding.
      {"/gzip", true, 0,
       {static_cast<int32_t>(net::ContentCodingType::kGzip)}},
      {"/gzip", false, 0, {}},
      // Larger than the pipe: many reads, each handed on.
      {"/big", false, 0, {}},
      // Sniffing a body the client decodes reads it through the partial
      // decoder first; its raw bytes are handed on as they reach the pipe.
      {"/gzip", true, SniffMimeType,
       {static_cast<int32_t>(net::ContentCodingType::kGzip)}},
      // The client wants no body, but the collectors still see it.
      {"/chunked", false, ReadAndDiscardBody, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.client_decodes ? " decoded by the client" : "") +
                 (c.options & ReadAndDiscardBody ? " discarded" : "") +
                 (c.options & SniffMimeType ? " sniffed" : ""));
    lumom::URLRequestRecord request = Request(c.path);
    request.client_side_content_decoding_enabled = c.client_decodes;
    TestClient client;
    Load(&client, std::move(request), c.options);
    // The client's head names the same codings.
    ASSERT_TRUE(client.head);
    EXPECT_EQ(client.head->client_decoding_types, c.decoding_types);
    for (DurableMessageCollector* collector : {first_, second_}) {
      const DurableMessage* message = collector->Find("REQ-1");
      ASSERT_NE(message, nullptr);
      EXPECT_TRUE(message->completed());
      EXPECT_EQ(message->decoding_types(), c.decoding_types);
      if (c.options & ReadAndDiscardBody) {
        EXPECT_EQ(Text(message->bytes()), "first,second,third");
      } else {
        EXPECT_TRUE(Text(message->bytes()) == client.body)
            << message->bytes().size() << " collected, " << client.body.size()
            << " received";
      }
    }
    EXPECT_EQ(other_profile_->size(), 0u);
  }
}

TEST_F(URLLoaderDurableMessagesTest, NoCollectorWithoutProfileOrRequestId) {
  struct Case {
    const char* name;
    bool profile;
    bool request_id;
    bool unknown_profile;
  } cases[] = {
      {"no profile", false, true, false},
      {"no request id", true, false, false},
      {"a profile without collectors", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request = Request("/chunked");
    if (!c.profile) request.throttling_profile.reset();
    if (!c.request_id) request.debug_request_id.reset();
    if (c.unknown_profile) request.throttling_profile = lumom::TokenRecord{7, 7};
    TestClient client;
    Load(&client, std::move(request));
    EXPECT_EQ(client.body, "first,second,third");
    EXPECT_EQ(first_->size(), 0u);
    EXPECT_EQ(second_->size(), 0u);
    EXPECT_EQ(other_profile_->size(), 0u);
  }
}

TEST_F(URLLoaderDurableMessagesTest, AGoneCollectorIsSkipped) {
  // The second collector goes once the head reaches the client, while the
  // body is still being read; the first still gets all of it.
  TestClient client;
  bool removed = false;
  client.on_response = [&] {
    ASSERT_NE(second_->Find("REQ-1"), nullptr);
    manager_->RemoveCollector(second_);
    removed = true;
  };
  Load(&client, Request("/chunked"));
  EXPECT_TRUE(removed);
  const DurableMessage* message = first_->Find("REQ-1");
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->completed());
  EXPECT_EQ(Text(message->bytes()), "first,second,third");
}

TEST_F(URLLoaderDurableMessagesTest, BytesKeptInTheSlopBucketArriveOnceInOrder) {
  SlopBucketParams params;
  params.enabled = true;
  params.chunk_size = 65536;
  params.min_buffer_size = 4096;
  params.max_chunks_per_request = 4;
  params.max_chunks_total = 8;
  SlopBucket::ScopedPoolForTesting pool(
      params, false, base::DefaultClocks::Get<base::MonotonicClockSource>());
  lumom::URLRequestRecord request = Request("/big");
  request.priority = 4;
  TestClient client;
  client.hold_body = true;
  StartRequest(&client, std::move(request));
  // The held pipe fills and the loader reads on into the bucket's chunks;
  // the bound is generous for a loaded machine.
  for (int i = 0; i < 3000 && pool.pool()->chunks_in_use() < 4; ++i) {
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(20));
    loop.Run();
  }
  ASSERT_EQ(pool.pool()->chunks_in_use(), 4u);
  const DurableMessage* message = first_->Find("REQ-1");
  ASSERT_NE(message, nullptr);
  EXPECT_FALSE(message->completed());
  client.hold_body = false;
  client.StartDraining();
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.completions, 1);
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_TRUE(message->completed());
  EXPECT_EQ(message->bytes().size(), client.body.size());
  EXPECT_TRUE(Text(message->bytes()) == client.body);
}

TEST_F(URLLoaderDurableMessagesTest, AContextWithoutManagerMakesNoCollectors) {
  DropFactory();
  MakeFactory(request_context_.get(), BrowserParams(), /*with_scheduler=*/true);
  ASSERT_EQ(context_->durable_message_collector_manager(), nullptr);
  TestClient client;
  Load(&client, Request("/chunked"));
  EXPECT_EQ(client.body, "first,second,third");
}

}  // namespace
}  // namespace network
