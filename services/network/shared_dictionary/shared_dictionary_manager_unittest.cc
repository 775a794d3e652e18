#include "services/network/shared_dictionary/shared_dictionary_manager.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/shared_dictionary/dictionary_registration.h"
#include "services/network/shared_dictionary/memory_dictionary_storage.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using base::TimeDelta;

DictionaryIsolationKey Key(const char* frame, const char* top) {
  return DictionaryIsolationKey(url::SecurityOrigin(url::CanonicalURL(frame)),
                                net::SchemefulSite(url::CanonicalURL(top)));
}

// Counts the storages it makes.
class CountingManager : public MemorySharedDictionaryManager {
 public:
  explicit CountingManager(base::WallClockSource* clock)
      : MemorySharedDictionaryManager(clock) {}
  int made = 0;

  using SharedDictionaryManager::extra_values;
  using SharedDictionaryManager::set_state;

 protected:
  std::shared_ptr<DictionaryStorage> MakeStorage(
      const DictionaryIsolationKey& key) override {
    ++made;
    return MemorySharedDictionaryManager::MakeStorage(key);
  }
};

class SharedDictionaryManagerTest : public testing::Test {
 protected:
  SharedDictionaryManagerTest() { lumo::test::UseCoreThunks(); }

  // Registers `body` under `match` for the response at `url`, in the
  // storage of `key`.
  void Store(const DictionaryIsolationKey& key, const char* url,
             const char* header, const std::string& body) {
    auto headers = net::HttpResponseHeaders::TryCreate(
        "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\n\r\n");
    DictionaryRegistrationRequest request;
    request.header_value = header;
    request.writing_enabled = true;
    request.storage = manager_->GetStorage(key);
    request.request_mode = 2;
    request.request_url = url::CanonicalURL(url);
    request.request_time = request.response_time =
        env_.GetMockClock()->Now();
    request.response_headers = headers.get();
    request.allowed_by_settings = base::BindSingleUse([] { return true; });
    DictionaryWriterOrError result = MaybeCreateDictionaryWriterWith(
        std::move(request), false, env_.GetMockClock());
    ASSERT_TRUE(result.ok()) << header;
    result.writer->Append(body.substr(0, 1));
    result.writer->Append(body.substr(1));
    result.writer->Finish();
  }

  base::MockTimeEnvironment env_;
  std::unique_ptr<CountingManager> manager_ =
      std::make_unique<CountingManager>(env_.GetMockClock());
};

TEST_F(SharedDictionaryManagerTest, KeysOrderByFrameOriginThenTopSite) {
  EXPECT_TRUE(Key("https://a.test", "https://z.test") <
              Key("https://b.test", "https://a.test"));
  EXPECT_TRUE(Key("https://a.test", "https://a.test") <
              Key("https://a.test", "https://b.test"));
  EXPECT_TRUE(Key("https://a.test", "https://b.test") <
              Key("https://a.test:8443", "https://a.test"));
  EXPECT_FALSE(Key("https://a.test", "https://x.a.test") <
               Key("https://a.test", "https://a.test"));
  EXPECT_TRUE(Key("https://a.test", "https://x.a.test") ==
              Key("https://a.test", "https://y.a.test"));
}

TEST_F(SharedDictionaryManagerTest, OpaqueKeysAreRefused) {
  EXPECT_DEATH(Key("data:text/plain,x", "https://a.test"), "");
  EXPECT_DEATH(Key("https://a.test", "data:text/plain,x"), "");
}

TEST_F(SharedDictionaryManagerTest, GetStorageReusesCachedAndLiveStorages) {
  const DictionaryIsolationKey first = Key("https://a.test", "https://a.test");
  manager_->extra_values()[first] = 7;
  std::shared_ptr<DictionaryStorage> storage = manager_->GetStorage(first);
  EXPECT_EQ(manager_->made, 1);
  // The third map's entry goes when the storage is made.
  EXPECT_FALSE(manager_->extra_values().contains(first));
  EXPECT_EQ(manager_->GetStorage(first), storage);
  EXPECT_EQ(manager_->made, 1);

  // Push the first key out of the recently-used cache; a caller still holds
  // it, so the live map finds it.
  for (int i = 0; i < static_cast<int>(CountingManager::kCacheSize); ++i) {
    manager_->GetStorage(
        Key(("https://f" + std::to_string(i) + ".test").c_str(),
            "https://a.test"));
  }
  EXPECT_EQ(manager_->cached_storage_count(), CountingManager::kCacheSize);
  const int made = manager_->made;
  EXPECT_EQ(manager_->GetStorage(first), storage);
  EXPECT_EQ(manager_->made, made);

  // Once nobody holds an evicted storage, a new one is made.
  std::weak_ptr<DictionaryStorage> watch =
      manager_->GetStorage(Key("https://f0.test", "https://a.test"));
  for (int i = 10; i < 20; ++i) {
    manager_->GetStorage(
        Key(("https://f" + std::to_string(i) + ".test").c_str(),
            "https://a.test"));
  }
  EXPECT_TRUE(watch.expired());
  manager_->GetStorage(Key("https://f0.test", "https://a.test"));
  EXPECT_EQ(manager_->made, made + 11);
}

TEST_F(SharedDictionaryManagerTest, GetterFindsStoredDictionaries) {
  const DictionaryIsolationKey key = Key("https://a.test", "https://a.test");
  Store(key, "https://d.test/dict/v1", "match=\"/app/*\", match-dest=(\"script\")",
        "abc");
  net::SharedDictionaryIsolationKey net_key{key.frame_origin(),
                                            key.top_frame_site()};

  EXPECT_TRUE(manager_->MakeDictionaryGetter(0, 13).is_null());
  net::SharedDictionaryGetter script =
      manager_->MakeDictionaryGetter(kCanUseSharedDictionaryLoadFlag, 13);
  net::SharedDictionaryGetter style =
      manager_->MakeDictionaryGetter(kCanUseSharedDictionaryLoadFlag, 16);
  auto found = std::static_pointer_cast<MemorySharedDictionary>(
      script.Run(net_key, url::CanonicalURL("https://d.test/app/main.js")));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->data(), "abc");
  EXPECT_FALSE(script.Run(net_key, url::CanonicalURL("https://d.test/other.js")));
  EXPECT_FALSE(style.Run(net_key, url::CanonicalURL("https://d.test/app/a.css")));
  EXPECT_FALSE(script.Run(std::nullopt,
                          url::CanonicalURL("https://d.test/app/main.js")));
  // Another key has its own storage.
  EXPECT_FALSE(script.Run(
      net::SharedDictionaryIsolationKey{
          url::SecurityOrigin(url::CanonicalURL("https://b.test")),
          key.top_frame_site()},
      url::CanonicalURL("https://d.test/app/main.js")));

  // Expiry follows the clock.
  env_.FastForwardBy(TimeDelta::FromSeconds(3599));
  EXPECT_TRUE(script.Run(net_key, url::CanonicalURL("https://d.test/app/x.js")));
  env_.FastForwardBy(TimeDelta::FromSeconds(1));
  EXPECT_FALSE(script.Run(net_key, url::CanonicalURL("https://d.test/app/x.js")));

  manager_.reset();
  EXPECT_FALSE(script.Run(net_key, url::CanonicalURL("https://d.test/app/x.js")));
}

TEST_F(SharedDictionaryManagerTest, AbandonedWriterStoresNothing) {
  const DictionaryIsolationKey key = Key("https://a.test", "https://a.test");
  auto storage = std::static_pointer_cast<MemoryDictionaryStorage>(
      manager_->GetStorage(key));
  DictionaryRegistration registration{
      url::CanonicalURL("https://d.test/d"), env_.GetMockClock()->Now(),
      TimeDelta::FromSeconds(60), "/*", {}, "", env_.GetMockClock()->Now()};
  auto matcher = url_pattern::SimpleUrlPatternMatcher::Create(
      "/*", &registration.url);
  ASSERT_TRUE(matcher.ok());
  std::shared_ptr<DictionaryWriter> writer =
      storage->NewWriter(registration, std::move(*matcher));
  writer->Append("xyz");
  writer.reset();
  EXPECT_EQ(storage->size(), 0u);
  EXPECT_FALSE(storage->FindDictionary(url::CanonicalURL("https://d.test/x"), 3));
}

TEST_F(SharedDictionaryManagerTest, PreloadKeepsDictionariesUntilThePipeCloses) {
  const DictionaryIsolationKey key = Key("https://d.test", "https://d.test");
  Store(key, "https://d.test/dict", "match=\"/page*\", match-dest=(\"document\")",
        "doc");
  // The storage survives only through the preload once the cache lets go.
  std::weak_ptr<DictionaryStorage> storage = manager_->GetStorage(key);

  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  manager_->PreloadSharedDictionaryInfoForDocument(
      {url::CanonicalURL("data:text/html,x"),
       url::CanonicalURL("https://d.test/page1"),
       url::CanonicalURL("https://d.test/page2"),
       url::CanonicalURL("https://d.test/none")},
      lumo::PendingReceiverHandle(std::move(theirs)));
  ASSERT_EQ(manager_->preloaded_handle_count(), 1u);
  for (int i = 0; i < 12; ++i) {
    manager_->GetStorage(
        Key(("https://f" + std::to_string(i) + ".test").c_str(),
            "https://a.test"));
  }
  EXPECT_FALSE(storage.expired());

  ours.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(manager_->preloaded_handle_count(), 0u);
  EXPECT_TRUE(storage.expired());
}

TEST_F(SharedDictionaryManagerTest, PreloadIsIgnoredWhileTheStateIsSet) {
  manager_->set_state(1);
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  manager_->PreloadSharedDictionaryInfoForDocument(
      {url::CanonicalURL("https://d.test/page1")},
      lumo::PendingReceiverHandle(std::move(theirs)));
  EXPECT_EQ(manager_->preloaded_handle_count(), 0u);
  EXPECT_EQ(manager_->made, 0);
  LumoHandleSignalsState state{};
  lumo::SystemThunks::QueryHandleSignalsState(ours.get(), &state);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
}

}  // namespace
}  // namespace network
