/*
 * Checks what a jar gets from its base class when it overrides nothing optional. A minimal jar
 * whose listing answers at once takes the place of a real store, and a delegate that counts
 * destructions shows when the jar lets one go. The last test covers the default answers of the
 * semantics delegate itself.
 */
#include "net/cookies/cookie_jar.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/cookies/cookie_change_notifier.h"
#include "net/cookies/cookie_semantics_delegate.h"

namespace net {
namespace {

// A jar that has only what the interface requires, and lists `count`
// cookies.
class MinimalJar : public CookieJar {
 public:
  explicit MinimalJar(size_t count) : count_(count) {}

  // Drops its callback without running it, as do the other empty overrides below, so a test must
  // not wait for their answers.
  void SetCookieAsync(std::unique_ptr<StoredCookie>, const url::CanonicalURL&,
                      const CookieAccessOptions&, SetCookiesCallback,
                      std::optional<CookieAccessOutcome>) override {}
  void SetCookieUncheckedAsync(std::unique_ptr<StoredCookie>,
                               SetCookiesCallback) override {}
  void GetCookieListWithOptionsAsync(const url::CanonicalURL&,
                                     const CookieAccessOptions&,
                                     const PartitionKeySet&,
                                     GetCookieListCallback) override {}
  void ListAllCookiesAsync(GetAllCookiesCallback callback) override {
    // Runs the callback before returning, so a test can check results right after the call. The
    // cookies are default-constructed, since only their number matters. The callback must not be
    // null; the base class's listing with access passes its own wrapper.
    std::move(callback).Run(StoredCookieList(count_));
  }
  void DeleteCookieAsync(const StoredCookie&, DeleteCallback) override {}
  void DeleteCreatedInRangeAsync(const CreationTimeRange&,
                                 DeleteCallback) override {}
  void DeleteMatchingInfoAsync(CookieDeletionFilter, DeleteCallback) override {}
  void DeleteSessionOnlyCookiesAsync(DeleteCallback) override {}
  void DeleteMatchingAsync(DeletePredicate, DeleteCallback) override {}
  void FlushStore(base::SingleUseClosure) override {}
  CookieChangeNotifier& GetChangeNotifier() override { return notifier_; }
  void SetCookieSchemes(const std::vector<std::string>&,
                        SetCookieSchemesCallback) override {}

 private:
  const size_t count_;
  CookieChangeNotifier notifier_;
};

class CountedDelegate : public CookieSemanticsDelegate {
 public:
  // The counter must outlive the delegate, whose destructor writes to it.
  explicit CountedDelegate(int* destroyed) : destroyed_(destroyed) {}
  ~CountedDelegate() override { ++*destroyed_; }

 private:
  int* const destroyed_;
};

TEST(CookieJarTest, DefaultListingWithAccessGivesUnknownModes) {
  MinimalJar jar(3);
  std::vector<SameSiteLegacyMode> modes;
  size_t cookies = 0;
  // Capturing locals by reference works because this jar runs the callback inside the call.
  jar.ListAllCookiesWithAccessAsync(
      base::BindSingleUse([&](const StoredCookieList& list,
                              const std::vector<SameSiteLegacyMode>& m) {
        cookies = list.size();
        modes = m;
      }));
  EXPECT_EQ(cookies, 3u);
  EXPECT_EQ(modes,
            std::vector<SameSiteLegacyMode>(3, SameSiteLegacyMode::kUnknown));
  // A null callback is not run.
  jar.ListAllCookiesWithAccessAsync(nullptr);
}

TEST(CookieJarTest, DefaultsOfTheOtherSlots) {
  MinimalJar jar(0);
  jar.KeepSessionStateOnShutdown();  // Does nothing.
  EXPECT_EQ(jar.CookieInOtherPartition(
                SchemefulSite(url::CanonicalURL("https://a.test/")),
                CookiePartitionKey(
                    SchemefulSite(url::CanonicalURL("https://top.test/")),
                    CookiePartitionKey::AncestorChain::kCrossSite)),
            std::nullopt);
  EXPECT_EQ(jar.cookie_semantics_delegate(), nullptr);
}

TEST(CookieJarTest, OwnsItsDelegate) {
  // Declared outside the inner block so that it outlives the jar, whose destructor makes the last
  // increment.
  int destroyed = 0;
  {
    MinimalJar jar(0);
    jar.SetCookieSemanticsDelegate(
        std::make_unique<CountedDelegate>(&destroyed));
    EXPECT_NE(jar.cookie_semantics_delegate(), nullptr);
    jar.SetCookieSemanticsDelegate(
        std::make_unique<CountedDelegate>(&destroyed));
    EXPECT_EQ(destroyed, 1);  // Replacing destroys the previous one.
    // Null destroys the second delegate and puts nothing in its place, so the count goes from 1 to
    // 2.
    jar.SetCookieSemanticsDelegate(nullptr);
    EXPECT_EQ(destroyed, 2);
    // This third delegate is left in place for the jar's own destructor.
    jar.SetCookieSemanticsDelegate(
        std::make_unique<CountedDelegate>(&destroyed));
  }
  EXPECT_EQ(destroyed, 3);  // And the jar destroys the last one.
}

TEST(CookieSemanticsDelegateTest, Defaults) {
  CookieSemanticsDelegate delegate;
  const url::CanonicalURL url("http://a.test/");
  EXPECT_FALSE(delegate.ShouldTreatUrlAsTrustworthy(url));
  EXPECT_EQ(delegate.GetSameSiteLegacyMode(StoredCookie()),
            SameSiteLegacyMode::kUnknown);
  EXPECT_EQ(delegate.GetBindingLegacyMode(".a.test"),
            BindingLegacyMode::kUnknown);
  EXPECT_FALSE(delegate.ShouldIgnoreSameSiteRestrictions(
      url, SiteForCookies(), url::SecurityOrigin()));
  bool ran = false;
  // The default answers through its return value and leaves the callback unrun. A caller therefore
  // has to look at the returned value first and wait for the callback only when there is none.
  auto answer = delegate.ComputeFirstPartySetMetadataMaybeAsync(
      SchemefulSite(url), std::nullopt,
      base::BindSingleUse(
          [&](FirstPartySetMetadata, ClearFilterMatch) { ran = true; }));
  // Stops the test when there is no answer, since the next lines dereference it.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, FirstPartySetMetadata());
  EXPECT_EQ(answer->second, ClearFilterMatch());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace net
