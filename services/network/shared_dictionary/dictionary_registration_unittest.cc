/*
 * Checks the registration step from header text to storage call. The fixture builds a request that
 * would be accepted, the tests change the part they are about, and RecordingStorage keeps the
 * registrations that reach it, in separate lists for fresh and cached responses. Time comes from a
 * mock clock that no test advances, so expirations can be compared exactly. Calls through Register
 * pass the ttl switch explicitly and so do not depend on the feature's state.
 */
#include "services/network/shared_dictionary/dictionary_registration.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "services/network/shared_dictionary/memory_dictionary_storage.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using Error = DictionaryRegistrationError;
using base::TimeDelta;

// Records what the registration step passes to the storage.
class RecordingStorage : public DictionaryStorage {
 public:
  // The three lookups are stubs, as the registration step calls only HandleCachedRegistration and
  // NewWriter. The two that take a callback never run it.
  std::shared_ptr<net::SharedDictionary> FindDictionary(
      const url::CanonicalURL&, int32_t) override {
    return nullptr;
  }
  void LoadDictionary(
      const url::CanonicalURL&, int32_t,
      base::SingleUseCallback<void(std::shared_ptr<net::SharedDictionary>)>)
      override {}
  void GetEarlyMatchingDictionary(
      const url::CanonicalURL&, int32_t,
      base::SingleUseCallback<void(std::shared_ptr<net::SharedDictionary>)>)
      override {}
  DictionaryWriterOrError HandleCachedRegistration(
      DictionaryRegistration registration) override {
    cached.push_back(std::move(registration));
    // A fixed refusal: when a response that is still fresh gets this code back, the storage's
    // answer was handed through unchanged.
    return {nullptr, Error::kExpired};
  }
  std::shared_ptr<DictionaryWriter> NewWriter(
      DictionaryRegistration registration,
      std::unique_ptr<url_pattern::SimpleUrlPatternMatcher> matcher) override {
    // The pattern is compiled before NewWriter is called, so a null matcher would mean that the
    // check was passed over.
    EXPECT_TRUE(matcher);
    fresh.push_back(std::move(registration));
    return std::make_shared<NullWriter>();
  }

  struct NullWriter : DictionaryWriter {
    void Append(std::string_view) override {}
    void Finish() override {}
  };

  std::vector<DictionaryRegistration> cached;
  std::vector<DictionaryRegistration> fresh;
};

class DictionaryRegistrationTest : public testing::Test {
 protected:
  // A response fresh for 100 seconds, 10 seconds old, unless `headers` say
  // otherwise.
  DictionaryRegistrationRequest Request(
      std::string_view header,
      const char* headers = "Cache-Control: max-age=100\r\nAge: 10\r\n") {
    // The fixture owns the headers and the request holds only a raw pointer, so a request must be
    // used up before the next call of Request replaces them.
    response_ = net::HttpResponseHeaders::TryCreate(
        std::string("HTTP/1.1 200 OK\r\n") + headers + "\r\n");
    DictionaryRegistrationRequest request;
    // A view and not a copy: the header text must outlive the registration call. A temporary
    // string built inside the Register(...) expression lasts just long enough.
    request.header_value = header;
    request.writing_enabled = true;
    request.storage = storage_;
    // Any mode other than 1 passes the no-cors check, whatever the tainting.
    request.request_mode = 2;
    request.response_tainting = 0;
    request.request_url = url::CanonicalURL("https://d.test/dict/a.dat");
    // Equal request and response times add no delay to the age, so the Age header alone decides
    // it.
    request.request_time = env_.GetMockClock()->Now();
    request.response_time = env_.GetMockClock()->Now();
    request.response_headers = response_.get();
    request.allowed_by_settings = base::BindSingleUse([] { return true; });
    return request;
  }

  DictionaryWriterOrError Register(DictionaryRegistrationRequest request,
                                   bool ttl_enabled = false) {
    return MaybeCreateDictionaryWriterWith(std::move(request), ttl_enabled,
                                           env_.GetMockClock());
  }

  base::MockTimeEnvironment env_;
  std::shared_ptr<RecordingStorage> storage_ =
      std::make_shared<RecordingStorage>();
  std::shared_ptr<net::HttpResponseHeaders> response_;
};

// Starts each case from an accepted request, so the listed change or header alone causes the
// error. With max-age=100 and Age: 100 exactly zero seconds remain, and zero already counts as
// expired.
TEST_F(DictionaryRegistrationTest, EveryErrorCodeInCheckOrder) {
  struct Case {
    const char* header;
    Error error;
    void (*change)(DictionaryRegistrationRequest&) = nullptr;
    // Lasts 100 seconds, which the cases checked after the expiration need: a type, settings or
    // pattern error would otherwise come out as kExpired.
    const char* response_headers = "Cache-Control: max-age=100\r\n";
    bool ttl = false;
  } cases[] = {
      {"match=\"/d/*\"", Error::kNoCorsNotBasic,
       [](DictionaryRegistrationRequest& r) {
         r.request_mode = 1;
         r.response_tainting = 1;
       }},
      // no-cors with basic tainting passes the first check.
      {"match=\"/d/*\"", Error::kWritingDisabled,
       [](DictionaryRegistrationRequest& r) {
         r.request_mode = 1;
         r.writing_enabled = false;
       }},
      {"match=\"/d/*\"", Error::kNoStorage,
       [](DictionaryRegistrationRequest& r) { r.storage = nullptr; }},
      {"match=", Error::kNotADictionary},
      {"match=\"/d/*\", ttl=0", Error::kNonPositiveTtl, nullptr,
       "Cache-Control: max-age=100\r\n", true},
      {"match=\"/d/*\", ttl=1.5", Error::kTtlNotInteger, nullptr,
       "Cache-Control: max-age=100\r\n", true},
      {"id=\"x\"", Error::kNoMatch},
      {"match=\"/d/*\", match-dest=\"document\"", Error::kMatchDestNotList},
      {"match=\"/d/*\", match-dest=(document)", Error::kMatchDestItemNotString},
      {"match=\"/d/*\", id=x", Error::kIdNotString},
      {"match=\"/d/*\", id=(\"x\")", Error::kIdNotString},
      {"match=(\"/d/*\")", Error::kMatchNotString},
      {"match=d", Error::kMatchNotString},
      {"match=\"/d/*\", type=\"raw\"", Error::kTypeNotToken},
      {"match=\"/d/*\"", Error::kExpired, nullptr, "Cache-Control: no-cache\r\n"},
      {"match=\"/d/*\"", Error::kExpired, nullptr,
       "Cache-Control: max-age=100\r\nAge: 100\r\n"},
      // Another type is refused only after match and expiration pass.
      {"match=\"/d/*\", type=zstd", Error::kUnsupportedType},
      {"type=zstd", Error::kNoMatch},
      {"match=\"/d/*\"", Error::kDisallowedBySettings,
       [](DictionaryRegistrationRequest& r) {
         r.allowed_by_settings = base::BindSingleUse([] { return false; });
       }},
      {"match=\"/(d\"", Error::kInvalidMatchPattern},
      // The first failing member decides.
      {"match=1, id=2", Error::kMatchNotString},
      {"id=2, match=1", Error::kIdNotString},
  };
  for (const Case& c : cases) {
    DictionaryRegistrationRequest request = Request(c.header, c.response_headers);
    if (c.change) c.change(request);
    DictionaryWriterOrError result = Register(std::move(request), c.ttl);
    EXPECT_FALSE(result.ok()) << c.header;
    EXPECT_EQ(result.error, c.error) << c.header;
  }
  // A refusal must leave the storage untouched, even at the pattern check, the last one before
  // NewWriter.
  EXPECT_TRUE(storage_->fresh.empty());
  EXPECT_TRUE(storage_->cached.empty());

  // One character over the limit; an id of exactly 1024 is accepted in HeaderMembers.
  DictionaryWriterOrError too_long =
      Register(Request("match=\"/d/*\", id=\"" + std::string(1025, 'i') + "\""));
  EXPECT_EQ(too_long.error, Error::kIdTooLong);
}

TEST_F(DictionaryRegistrationTest, MatchOnlyTakesDefaultsAndFreshness) {
  DictionaryWriterOrError result = Register(Request("match=\"/dict/*\""));
  // The header names no type, so success also shows that the default "raw" is supported.
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(storage_->fresh.size(), 1u);
  const DictionaryRegistration& r = storage_->fresh[0];
  EXPECT_EQ(r.match, "/dict/*");
  EXPECT_TRUE(r.match_destinations.empty());
  EXPECT_EQ(r.id, "");
  // 100 seconds of freshness less an age of 10.
  EXPECT_EQ(r.expiration, TimeDelta::FromSeconds(90));
  EXPECT_EQ(r.url, url::CanonicalURL("https://d.test/dict/a.dat"));
  EXPECT_EQ(r.fetch_time, env_.GetMockClock()->Now());
}

TEST_F(DictionaryRegistrationTest, StaleWhileRevalidateExtendsTheExpiration) {
  ASSERT_TRUE(Register(Request("match=\"/*\"",
                               "Cache-Control: max-age=10, "
                               "stale-while-revalidate=50\r\n"))
                  .ok());
  ASSERT_EQ(storage_->fresh.size(), 1u);
  // 10 seconds of freshness plus 50 of staleness, with no Age header to subtract.
  EXPECT_EQ(storage_->fresh[0].expiration, TimeDelta::FromSeconds(60));
}

// Every header here is accepted, and the parsed result is compared. "nonsense" is dropped beside
// the 3 of "document", the repeated "script" collapses in the set, and the unknown members
// other=(1 2) and x=?0 change nothing. In the last case the parsed dictionary holds only the later
// "match", so the integer never meets the type check.
TEST_F(DictionaryRegistrationTest, HeaderMembers) {
  struct Case {
    std::string header;
    std::set<int32_t> destinations;
    std::string id;
  } cases[] = {
      {"match=\"/*\", match-dest=(\"document\" \"nonsense\")", {3}, ""},
      {"match=\"/*\", match-dest=(\"\")", {0}, ""},
      {"match=\"/*\", match-dest=(\"empty\")", {}, ""},
      {"match=\"/*\", match-dest=(\"script\" \"style\" \"script\")", {13, 16}, ""},
      {"match=\"/*\", type=raw, id=\"v1\", other=(1 2), x=?0", {}, "v1"},
      {"match=\"/*\", id=\"" + std::string(1024, 'i') + "\"", {},
       std::string(1024, 'i')},
      // A later "match" replaces an earlier one.
      {"match=1, match=\"/*\"", {}, ""},
  };
  for (const Case& c : cases) {
    // Emptied in each round, so that index 0 is the current case's registration.
    storage_->fresh.clear();
    ASSERT_TRUE(Register(Request(c.header)).ok()) << c.header;
    ASSERT_EQ(storage_->fresh.size(), 1u);
    EXPECT_EQ(storage_->fresh[0].match_destinations, c.destinations) << c.header;
    EXPECT_EQ(storage_->fresh[0].id, c.id) << c.header;
  }
}

TEST_F(DictionaryRegistrationTest, TtlCountsOnlyWithItsFeature) {
  ASSERT_TRUE(Register(Request("match=\"/*\", ttl=60"), false).ok());
  ASSERT_TRUE(Register(Request("match=\"/*\", ttl=60"), true).ok());
  // Off: ignored even when malformed.
  ASSERT_TRUE(Register(Request("match=\"/*\", ttl=0"), false).ok());
  ASSERT_EQ(storage_->fresh.size(), 3u);
  // The same header read both ways: without the feature the response headers give 100 less 10,
  // with it the ttl gives 60, not reduced by the age.
  EXPECT_EQ(storage_->fresh[0].expiration, TimeDelta::FromSeconds(90));
  EXPECT_EQ(storage_->fresh[1].expiration, TimeDelta::FromSeconds(60));
  // A ttl revives a response whose headers have already expired it.
  ASSERT_TRUE(Register(Request("match=\"/*\", ttl=999999999999999",
                               "Cache-Control: no-store\r\n"),
                       true)
                  .ok());
  // This count is above the parser's bound, so the stored value is TimeDelta::Max(); the two are
  // equal because FromSeconds saturates as well.
  EXPECT_EQ(storage_->fresh.back().expiration,
            TimeDelta::FromSeconds(999999999999999));
  // The largest count of seconds that fits in microseconds is kept as it is.
  ASSERT_TRUE(
      Register(Request("match=\"/*\", ttl=9223372036854"), true).ok());
  EXPECT_EQ(storage_->fresh.back().expiration,
            TimeDelta::FromSeconds(9223372036854));
  // Rules out that both sides of the comparison above had saturated to Max and were equal only for
  // that reason.
  EXPECT_NE(storage_->fresh.back().expiration, TimeDelta::Max());
}

TEST_F(DictionaryRegistrationTest, CachedResponseIsDecidedByTheStorage) {
  bool asked = false;
  DictionaryRegistrationRequest request = Request("match=\"/*\", id=\"c\"");
  request.was_cached = true;
  // Consents when run, so the flag is what shows whether it was consulted.
  request.allowed_by_settings = base::BindSingleUse(
      [](bool* asked) {
        *asked = true;
        return true;
      },
      &asked);
  DictionaryWriterOrError result = Register(std::move(request));
  EXPECT_EQ(result.error, Error::kExpired);  // The recording storage's answer.
  EXPECT_FALSE(asked);
  ASSERT_EQ(storage_->cached.size(), 1u);
  EXPECT_EQ(storage_->cached[0].id, "c");
  EXPECT_TRUE(storage_->fresh.empty());
}

// This entry reads the real feature state, which makes no difference here because the headers
// carry no ttl.
TEST_F(DictionaryRegistrationTest, ResponseEntryTakesPermissionAndModeFromTheRequest) {
  lumom::ResourceRequest request;
  request.url.url = "https://d.test/dict/a.dat";
  request.mode = 2;
  DictionaryRegistrationRequest registration = Request("match=\"/*\"");
  // The refusal below shows that this value is overwritten by the request's permission, which has
  // not been granted yet.
  registration.writing_enabled = true;
  EXPECT_EQ(CreateDictionaryWriterForResponse(request, std::move(registration),
                                              env_.GetMockClock())
                .error,
            Error::kWritingDisabled);
  request.allow_dictionary_registration = true;
  EXPECT_TRUE(CreateDictionaryWriterForResponse(request, Request("match=\"/*\""),
                                                env_.GetMockClock())
                  .ok());
  // A no-cors request with an opaque response is refused first.
  request.mode = 1;
  DictionaryRegistrationRequest opaque = Request("match=\"/*\"");
  // With mode 1 any tainting other than 0 is refused, although the permission granted above still
  // holds.
  opaque.response_tainting = 4;
  EXPECT_EQ(CreateDictionaryWriterForResponse(request, std::move(opaque),
                                              env_.GetMockClock())
                .error,
            Error::kNoCorsNotBasic);
  // Only the permitted call got as far as NewWriter.
  EXPECT_EQ(storage_->fresh.size(), 1u);
}

// 28 is the last number scanned, so "emailverification" would be lost if the bound were lower.
// "empty" and "Document" show that the name of 0 is not matched and that case counts.
TEST(DestinationFromNameTest, PlainNames) {
  EXPECT_EQ(DestinationFromName(""), 0);
  EXPECT_EQ(DestinationFromName("empty"), std::nullopt);
  EXPECT_EQ(DestinationFromName("document"), 3);
  EXPECT_EQ(DestinationFromName("dictionary"), 24);
  EXPECT_EQ(DestinationFromName("emailverification"), 28);
  EXPECT_EQ(DestinationFromName("Document"), std::nullopt);
}

}  // namespace
}  // namespace network
