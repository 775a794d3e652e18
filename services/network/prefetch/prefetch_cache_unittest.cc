/*
 * Tests the prefetch cache against a mock clock, with real message pipes between three parties: a
 * fake running load, the cache entry, and a recording client standing for the later request. Calls
 * made on the load are written to a pipe and reach the entry when the environment runs its tasks,
 * so tests run it before checking results. Two counts tell an entry's state apart: size() covers
 * entries that can still be matched, owned_count() also those taken over or awaiting destruction.
 */
#include "services/network/prefetch/prefetch_cache.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/cors/record_conversions.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using base::TimeDelta;

lumom::OriginRecord Origin(const char* host) {
  return lumom::OriginRecord{"https", host, 443, {}};
}

// The top frame and the frame share one origin, so changing `top` alone gives another isolation
// key for the same URL.
lumom::ResourceRequest PrefetchRequest(const std::string& url,
                                       const char* top = "top.test") {
  lumom::ResourceRequest request;
  request.url.url = url;
  request.request_initiator = Origin(top);
  request.trusted_params.emplace();
  request.trusted_params->isolation_info.top_frame_origin = Origin(top);
  request.trusted_params->isolation_info.frame_origin = Origin(top);
  return request;
}

// Uses the same conversion as Add, so a lookup with this key hits what Add stored for an equal
// request.
net::NetworkIsolationKey KeyOf(const lumom::ResourceRequest& request) {
  return cors::ToNetworkIsolationKey(request.trusted_params->isolation_info);
}

// A response head whose status line and headers are `lines`, one a line.
lumom::URLResponseInfo Head(std::vector<std::string> lines) {
  // Each line ends in a NUL and one more NUL ends the block: the single line "HTTP/1.1 200 OK" has
  // 15 characters and gives 17 bytes.
  std::string raw;
  for (const std::string& line : lines) {
    raw += line;
    // Pushed as a character, because appending the literal "\0" as a C string would add nothing.
    raw.push_back('\0');
  }
  raw.push_back('\0');
  lumom::URLResponseInfo head;
  head.headers = lumom::ResponseHeadersRecord{{raw.begin(), raw.end()}};
  return head;
}

// The client of a later request: records what reaches it.
class RecordingClient : public lumom::URLLoaderClient {
 public:
  // The receiver is kept in the object and refers back to it, so the client has to stay alive
  // while messages may still arrive. A second call would replace the first receiver.
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::URLLoaderClientReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void OnEarlyHints(const lumom::EarlyHintsInfo&) override {
    calls.push_back("hints");
  }
  void OnResponse(const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
                  const std::optional<std::vector<uint8_t>>&) override {
    // The head must have headers that parse, as the result is dereferenced unchecked. The tests
    // that get this far send a plain 200.
    calls.push_back("response " +
                    std::to_string(cors::ParseHeadHeaders(head)->response_code()));
    // Holding on to the body lets a test check that the handle itself came through the replay.
    this->body = std::move(body);
  }
  void OnRedirect(const lumom::RedirectDescriptor&,
                  const lumom::URLResponseInfo&) override {
    calls.push_back("redirect");
  }
  void OnUploadProgress(int64_t current, int64_t total,
                        OnUploadProgressCallback ack) override {
    calls.push_back("progress " + std::to_string(current) + "/" +
                    std::to_string(total));
    // Acknowledges at once, which uses up the callback that was recorded together with the
    // progress message.
    std::move(ack).Run();
  }
  void OnTransferSize(int32_t diff) override {
    calls.push_back("size " + std::to_string(diff));
  }
  void OnComplete(const lumom::LoadCompletionStatus& status) override {
    calls.push_back("complete " + std::to_string(status.error_code));
  }

  std::vector<std::string> calls;
  lumo::ScopedHandle body;

 private:
  std::unique_ptr<lumom::URLLoaderClientReceiver> receiver_;
};

// The running load of a prefetch: the far ends of an entry's two pipes.
struct FakeLoad {
  // Works once per entry, since both Bind calls CHECK that their pipe is not bound yet. When the
  // struct goes out of scope both far ends close, which the entry sees as the load going away.
  explicit FakeLoad(PrefetchCacheEntry* entry)
      : loader(entry->BindLoaderReceiver().PassPipe()),
        client(std::make_unique<lumom::URLLoaderClientRemote>(
            entry->BindClientRemote().PassPipe(),
            base::GetCurrentSequencedTaskRunner())) {}
  // Lets a test write load->OnComplete(...) as the running load would. The call goes to the proxy
  // of the client remote, not to the entry directly.
  lumom::URLLoaderClientProxy* operator->() { return client->operator->(); }

  lumo::ScopedHandle loader;
  std::unique_ptr<lumom::URLLoaderClientRemote> client;
};

// Looks at the current signals without waiting, so a closure that depends on queued tasks shows up
// after the environment has run them.
bool PeerClosed(const lumo::ScopedHandle& handle) {
  LumoHandleSignalsState state{};
  lumo::SystemThunks::QueryHandleSignalsState(handle.get(), &state);
  return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
}

class PrefetchCacheTest : public testing::Test {
 protected:
  // Chosen in the constructor, before any test body creates a pipe.
  PrefetchCacheTest() { lumo::test::UseCoreThunks(); }

  std::unique_ptr<PrefetchCache> MakeCache(size_t max_loaders = 10) {
    PrefetchCacheLimits limits;
    limits.max_loaders = max_loaders;
    limits.erase_grace_time = TimeDelta::FromSeconds(1);
    // The cache reads the environment's mock clock, so time moves just when a test advances it.
    // The caches are locals of the test bodies and the environment is a fixture member, so the
    // clock outlives them as the cache requires.
    return std::make_unique<PrefetchCache>(limits, env_.GetMockTickClock());
  }
  PrefetchCacheEntry* Find(PrefetchCache& cache,
                           const lumom::ResourceRequest& request) {
    return cache.Lookup(KeyOf(request), request.url.url);
  }

  base::MockTimeEnvironment env_;
};

TEST_F(PrefetchCacheTest, AddRefusesWhatCannotBeShared) {
  std::unique_ptr<PrefetchCache> cache = MakeCache();
  lumom::ResourceRequest untrusted = PrefetchRequest("https://a.test/");
  untrusted.trusted_params.reset();
  lumom::ResourceRequest nonce = PrefetchRequest("https://a.test/");
  // A nonce makes the isolation key unfit for sharing, and so does the missing top frame origin
  // below; Add turns both down although the URL is fine.
  nonce.trusted_params->isolation_info.nonce = lumom::TokenRecord{1, 2};
  lumom::ResourceRequest no_top = PrefetchRequest("https://a.test/");
  no_top.trusted_params->isolation_info.top_frame_origin.reset();
  for (const lumom::ResourceRequest* request :
       {&untrusted, &nonce, &no_top}) {
    EXPECT_EQ(cache->Add(*request), nullptr);
  }
  for (const char* url : {"ftp://a.test/", "data:text/plain,x", "not a url"}) {
    EXPECT_EQ(cache->Add(PrefetchRequest(url)), nullptr) << url;
  }
  EXPECT_EQ(cache->size(), 0u);
  // The timer is started by a successful Add, so refusals must leave it stopped.
  EXPECT_FALSE(cache->expiry_timer_running());

  PrefetchCacheEntry* entry = cache->Add(PrefetchRequest("http://a.test/x"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->expiry(), env_.NowTicks() + TimeDelta::FromSeconds(300));
  // The same key and URL again: the running prefetch is kept.
  EXPECT_EQ(cache->Add(PrefetchRequest("http://a.test/x")), nullptr);
  // Another top frame is another key.
  PrefetchCacheEntry* other =
      cache->Add(PrefetchRequest("http://a.test/x", "other.test"));
  // Same URL, different key: both entries have to exist side by side, and the lookup below must
  // still return the first.
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, entry);
  EXPECT_EQ(Find(*cache, PrefetchRequest("http://a.test/x")), entry);
  EXPECT_EQ(cache->size(), 2u);
}

// Entries are added at 0, 0.5 and 100.5 seconds and so expire at 300, 300.5 and 400.5. The timer
// fires at 300 and takes whatever expires by 301, which is the first two; the third needs a timer
// run of its own.
TEST_F(PrefetchCacheTest, EntriesExpireAfter300SecondsWithOneSecondOfSlack) {
  std::unique_ptr<PrefetchCache> cache = MakeCache();
  ASSERT_NE(cache->Add(PrefetchRequest("https://a.test/1")), nullptr);
  env_.FastForwardBy(TimeDelta::FromMilliseconds(500));
  ASSERT_NE(cache->Add(PrefetchRequest("https://a.test/2")), nullptr);
  env_.FastForwardBy(TimeDelta::FromSeconds(100));
  ASSERT_NE(cache->Add(PrefetchRequest("https://a.test/3")), nullptr);
  // 299.999 s after the first: all there.
  env_.FastForwardBy(TimeDelta::FromMicroseconds(199499999));
  // The clock stands one microsecond before the first expiry: 100.5 s plus 199.499999 s is
  // 299.999999 s. The slack must not make the timer itself fire early.
  EXPECT_EQ(cache->size(), 3u);
  // The first two go in the same timer run.
  env_.FastForwardBy(TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(cache->size(), 1u);
  EXPECT_EQ(Find(*cache, PrefetchRequest("https://a.test/2")), nullptr);
  ASSERT_NE(Find(*cache, PrefetchRequest("https://a.test/3")), nullptr);
  // The third expires 300 s after it was added, 100.5 s after the first.
  env_.FastForwardBy(TimeDelta::FromMilliseconds(100499));
  EXPECT_EQ(cache->size(), 1u);
  // 300 s plus 100.499 s plus this millisecond is 400.5 s, exactly the third entry's expiry.
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(cache->size(), 0u);
  EXPECT_EQ(cache->owned_count(), 0u);
  EXPECT_FALSE(cache->expiry_timer_running());
}

TEST_F(PrefetchCacheTest, AFullCacheEvictsTheOldestEntry) {
  std::unique_ptr<PrefetchCache> cache = MakeCache(/*max_loaders=*/1);
  PrefetchCacheEntry* first = cache->Add(PrefetchRequest("https://a.test/1"));
  ASSERT_NE(first, nullptr);
  FakeLoad load(first);
  // This Add destroys the first entry before it returns, so `first` must not be used after it.
  PrefetchCacheEntry* second = cache->Add(PrefetchRequest("https://a.test/2"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(cache->size(), 1u);
  // Checked without running any task: eviction destroys the old entry directly instead of posting
  // its destruction.
  EXPECT_EQ(cache->owned_count(), 1u);
  EXPECT_EQ(Find(*cache, PrefetchRequest("https://a.test/1")), nullptr);
  // The evicted entry's pipes closed: its load sees the loader gone.
  env_.RunUntilIdle();
  EXPECT_TRUE(PeerClosed(load.loader));
  // The limit is at least 1.
  EXPECT_EQ(MakeCache(0)->limits().max_loaders, 1u);
}

// The cases cover both ends of the status range and header values inside comma-separated lists, in
// a different letter case too. A no-cache response is kept, since just no-store rules out storing.
TEST_F(PrefetchCacheTest, UnsuitableResponsesEraseTheEntryAtOnce) {
  struct Case {
    std::vector<std::string> head;
    bool kept;
  } cases[] = {
      {{"HTTP/1.1 200 OK"}, true},
      {{"HTTP/1.1 304 Not Modified"}, true},
      {{"HTTP/1.1 301 Moved", "Location: /x"}, true},
      {{"HTTP/1.1 404 Not Found"}, false},
      {{"HTTP/1.1 199 Early"}, false},
      {{"HTTP/1.1 200 OK", "Vary: accept, Sec-Purpose"}, false},
      {{"HTTP/1.1 200 OK", "Vary: purpose"}, false},
      {{"HTTP/1.1 200 OK", "Cache-Control: max-age=5, no-store"}, false},
      {{"HTTP/1.1 200 OK", "Cache-Control: no-cache"}, true},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PrefetchCache> cache = MakeCache();
    PrefetchCacheEntry* entry = cache->Add(PrefetchRequest("https://a.test/"));
    ASSERT_NE(entry, nullptr);
    FakeLoad load(entry);
    load->OnResponse(Head(c.head), lumo::ScopedHandle(), std::nullopt);
    // One run covers two steps: the response reaches the entry, and then the destruction that
    // OnResponse posted for an unsuitable head takes place.
    env_.RunUntilIdle();
    EXPECT_EQ(Find(*cache, PrefetchRequest("https://a.test/")) != nullptr,
              c.kept)
        << c.head[0];
    // Lookup fails as soon as an entry is unlinked; this count shows that it was destroyed as
    // well.
    EXPECT_EQ(cache->owned_count(), c.kept ? 1u : 0u) << c.head[0];
  }
  // A head without headers is not kept either.
  std::unique_ptr<PrefetchCache> cache = MakeCache();
  PrefetchCacheEntry* entry = cache->Add(PrefetchRequest("https://a.test/"));
  FakeLoad load(entry);
  load->OnResponse(lumom::URLResponseInfo(), lumo::ScopedHandle(), std::nullopt);
  env_.RunUntilIdle();
  EXPECT_EQ(cache->owned_count(), 0u);
}

TEST_F(PrefetchCacheTest, ConsumeReplaysInOrderThenRelaysAndFusesTheLoader) {
  std::unique_ptr<PrefetchCache> cache = MakeCache();
  PrefetchCacheEntry* entry = cache->Add(PrefetchRequest("https://a.test/"));
  ASSERT_NE(entry, nullptr);
  FakeLoad load(entry);
  load->OnEarlyHints(lumom::EarlyHintsInfo());
  // The acknowledgement does nothing here, but it has to travel with the recorded message so that
  // the later client can run it.
  load->OnUploadProgress(5, 10, base::BindSingleUse([] {}));
  load->OnResponse(Head({"HTTP/1.1 200 OK"}), lumo::ScopedHandle(), std::nullopt);
  env_.RunUntilIdle();
  // Nobody has taken the entry over, so the three calls wait in it. A 200 without the excluded
  // headers is recorded like the rest.
  EXPECT_EQ(entry->recorded_message_count(), 3u);

  RecordingClient client;
  lumo::ScopedHandle later_loader, later_loader_far;
  ASSERT_EQ(lumo::CreateMessagePipe(later_loader, later_loader_far),
            LUMO_RESULT_OK);
  // The far end goes into the entry to be joined with the load's pipe; the test keeps the near end
  // to watch for closure.
  entry->Consume(lumo::PendingReceiverHandle(std::move(later_loader_far)),
                 client.Bind());
  EXPECT_TRUE(entry->consumed());
  EXPECT_EQ(Find(*cache, PrefetchRequest("https://a.test/")), nullptr);
  // Taken over means unlinked but still owned: the entry has to live on to pass the load's
  // messages along.
  EXPECT_EQ(cache->owned_count(), 1u);
  // Taken over, the entry passes new messages straight on.
  load->OnTransferSize(42);
  load->OnComplete(lumom::LoadCompletionStatus());
  env_.RunUntilIdle();
  // The first three calls come from the replay and the last two from direct relaying; the order
  // shows that no message was lost, repeated or moved at the switch.
  EXPECT_EQ(client.calls,
            (std::vector<std::string>{"hints", "progress 5/10", "response 200",
                                      "size 42", "complete 0"}));

  // The later request's loader pipe now ends at the running load: closing
  // the load's end closes the later request's.
  EXPECT_FALSE(PeerClosed(later_loader));
  // Closing just the loader end leaves the entry in place, because Consume dropped its watcher on
  // that pipe. It is the client pipe below that ends the entry.
  load.loader.reset();
  env_.RunUntilIdle();
  EXPECT_TRUE(PeerClosed(later_loader));
  // The load's client pipe closing erases the consumed entry.
  load.client.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(cache->owned_count(), 0u);
}

TEST_F(PrefetchCacheTest, AFinishedLoadIsReplayedAndErasedAfterTheReplay) {
  std::unique_ptr<PrefetchCache> cache = MakeCache();
  PrefetchCacheEntry* entry = cache->Add(PrefetchRequest("https://a.test/"));
  ASSERT_NE(entry, nullptr);
  {
    FakeLoad load(entry);
    LumoHandle producer_handle = 0, consumer_handle = 0;
    // Fills in two handles; the consumer one is sent as the response body, so the test can tell
    // whether a real handle survives being recorded.
    ASSERT_EQ(lumo::SystemThunks::Entry136(nullptr, &producer_handle,
                                           &consumer_handle),
              LUMO_RESULT_OK);
    lumo::ScopedHandle producer(producer_handle), consumer(consumer_handle);
    load->OnResponse(Head({"HTTP/1.1 200 OK"}), std::move(consumer), std::nullopt);
    lumom::LoadCompletionStatus failed;
    // Differs from the 0 of a default status, so the replay must carry the recorded status itself.
    failed.error_code = -2;
    load->OnComplete(failed);
    // Run before the load goes out of scope, so that both messages are recorded before the entry
    // learns of the closed pipes.
    env_.RunUntilIdle();
  }
  // The load is gone; the entry stays matchable with what it recorded.
  env_.RunUntilIdle();
  EXPECT_TRUE(entry->loader_disconnected());
  ASSERT_EQ(Find(*cache, PrefetchRequest("https://a.test/")), entry);

  RecordingClient client;
  lumo::ScopedHandle later_loader, later_loader_far;
  ASSERT_EQ(lumo::CreateMessagePipe(later_loader, later_loader_far),
            LUMO_RESULT_OK);
  entry->Consume(lumo::PendingReceiverHandle(std::move(later_loader_far)),
                 client.Bind());
  // With the load gone, Consume erases the entry before it returns, so `entry` is dangling from
  // here on.
  EXPECT_EQ(cache->owned_count(), 0u);
  env_.RunUntilIdle();
  // Both messages still arrive although the entry no longer exists: the replay wrote them to the
  // client's pipe before the erasure.
  EXPECT_EQ(client.calls,
            (std::vector<std::string>{"response 200", "complete -2"}));
  EXPECT_TRUE(client.body.is_valid());
  // Nothing is left to join the later request's loader pipe to.
  EXPECT_TRUE(PeerClosed(later_loader));
}

// The pending erasure remembers key and URL, not the entry. It is due after 1000 ms: at 999 ms the
// entry is still found, and the last millisecond triggers it.
TEST_F(PrefetchCacheTest, EraseAfterGraceErasesWhateverIsIndexedThen) {
  std::unique_ptr<PrefetchCache> cache = MakeCache();
  PrefetchCacheEntry* entry = cache->Add(PrefetchRequest("https://a.test/"));
  ASSERT_NE(entry, nullptr);
  cache->EraseAfterGrace(entry);
  env_.FastForwardBy(TimeDelta::FromMilliseconds(999));
  // Still found within the grace time.
  ASSERT_EQ(Find(*cache, PrefetchRequest("https://a.test/")), entry);
  // Replaced meanwhile by a newer entry: that one goes.
  cache->Erase(entry);
  // Takes the place of the erased entry under the same key and URL, while the one at /other shows
  // that nothing else is hit.
  ASSERT_NE(cache->Add(PrefetchRequest("https://a.test/")), nullptr);
  ASSERT_NE(cache->Add(PrefetchRequest("https://a.test/other")), nullptr);
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(Find(*cache, PrefetchRequest("https://a.test/")), nullptr);
  EXPECT_NE(Find(*cache, PrefetchRequest("https://a.test/other")), nullptr);
  EXPECT_EQ(cache->owned_count(), 1u);

  // A pending erasure does nothing once the cache is gone.
  cache->EraseAfterGrace(Find(*cache, PrefetchRequest("https://a.test/other")));
  // The delayed task is still queued when the cache goes. Running the remaining tasks shows that
  // its weak handle keeps it from reaching the destroyed cache.
  cache.reset();
  env_.FastForwardUntilNoTasksRemain();
}

}  // namespace
}  // namespace network
