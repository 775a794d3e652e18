#include "net/cookies/first_party_set_lookup.h"

#include <memory>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/cookies/first_party_set_records.h"

namespace net {
namespace {

using Type = FirstPartySiteType;

SchemefulSite Site(const char* url) {
  return SchemefulSite(url::CanonicalURL(url));
}

FirstPartySetMember Member(const char* primary, Type type) {
  return FirstPartySetMember(Site(primary), type);
}

FirstPartySetDirectory Directory() {
  FirstPartySetDirectory::Lookup manual;
  manual.emplace(Site("https://m.test/"),
                 Member("https://m-primary.test/", Type::kPrimary));
  // The manual configuration takes this site out of its public set.
  manual.emplace(Site("https://gone.test/"), std::nullopt);
  FirstPartySetDirectory::Lookup public_list;
  public_list.emplace(Site("https://p.test/"),
                      Member("https://p.test/", Type::kPrimary));
  public_list.emplace(Site("https://q.test/"),
                      Member("https://p.test/", Type::kAssociated));
  public_list.emplace(Site("https://m.test/"),
                      Member("https://p.test/", Type::kService));
  public_list.emplace(Site("https://gone.test/"),
                      Member("https://p.test/", Type::kAssociated));
  return FirstPartySetDirectory(std::move(manual), std::move(public_list));
}

TEST(FirstPartySetLookupTest, FindOrder) {
  FirstPartySetDirectory directory = Directory();
  struct Case {
    const char* site;
    std::optional<FirstPartySetMember> expected;
  };
  const Case cases[] = {
      {"https://q.test/", Member("https://p.test/", Type::kAssociated)},
      {"https://sub.q.test/", Member("https://p.test/", Type::kAssociated)},
      // The manual configuration comes before the public list.
      {"https://m.test/", Member("https://m-primary.test/", Type::kPrimary)},
      {"https://gone.test/", std::nullopt},
      {"https://unknown.test/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFirstPartySetMember(Site(c.site), directory, nullptr),
              c.expected)
        << c.site;
  }
}

TEST(FirstPartySetLookupTest, OverridesComeFirst) {
  FirstPartySetDirectory directory = Directory();
  std::optional<FirstPartySetOverrides> overrides =
      FirstPartySetOverrides::Create(
          {{Site("https://q.test/"), std::nullopt},
           {Site("https://m.test/"), Member("https://o.test/", Type::kService)},
           {Site("https://new.test/"),
            Member("https://o.test/", Type::kAssociated)}},
          {});
  ASSERT_TRUE(overrides);
  // A deleting override hides the public-list membership.
  EXPECT_EQ(
      FindFirstPartySetMember(Site("https://q.test/"), directory, &*overrides),
      std::nullopt);
  EXPECT_EQ(
      FindFirstPartySetMember(Site("https://m.test/"), directory, &*overrides),
      Member("https://o.test/", Type::kService));
  EXPECT_EQ(FindFirstPartySetMember(Site("https://new.test/"), directory,
                                    &*overrides),
            Member("https://o.test/", Type::kAssociated));
  // Sites the overrides do not know fall through.
  EXPECT_EQ(
      FindFirstPartySetMember(Site("https://p.test/"), directory, &*overrides),
      Member("https://p.test/", Type::kPrimary));
  EXPECT_EQ(overrides->overrides().front().first, Site("https://m.test/"));

  FirstPartySetMetadata metadata = ComputeFirstPartySetMetadata(
      Site("https://p.test/"), Site("https://q.test/"), directory, nullptr);
  EXPECT_TRUE(metadata.SitesShareFirstPartySet());
  metadata = ComputeFirstPartySetMetadata(
      Site("https://p.test/"), Site("https://q.test/"), directory, &*overrides);
  EXPECT_EQ(metadata.frame_member, Member("https://p.test/", Type::kPrimary));
  EXPECT_FALSE(metadata.top_frame_member);
  EXPECT_FALSE(metadata.SitesShareFirstPartySet());
  metadata = ComputeFirstPartySetMetadata(Site("https://q.test/"), std::nullopt,
                                          directory, nullptr);
  EXPECT_TRUE(metadata.frame_member);
  EXPECT_FALSE(metadata.top_frame_member);
}

TEST(FirstPartySetLookupTest, OverridesCreationChecksSitePairs) {
  const FirstPartySetMember member = Member("https://o.test/", Type::kService);
  using Overrides = std::vector<FirstPartySetOverrides::Override>;
  const Overrides both = {{Site("https://a.test/"), member},
                          {Site("https://b.test/"), member}};
  EXPECT_TRUE(FirstPartySetOverrides::Create(
      both, {{Site("https://a.test/"), Site("https://b.test/")}}));

  const Overrides differing = {
      {Site("https://a.test/"), member},
      {Site("https://b.test/"), Member("https://o.test/", Type::kAssociated)}};
  EXPECT_FALSE(FirstPartySetOverrides::Create(
      differing, {{Site("https://a.test/"), Site("https://b.test/")}}));

  const Overrides deleting = {{Site("https://a.test/"), std::nullopt},
                              {Site("https://b.test/"), std::nullopt}};
  EXPECT_FALSE(FirstPartySetOverrides::Create(
      deleting, {{Site("https://a.test/"), Site("https://b.test/")}}));

  const Overrides only_a = {{Site("https://a.test/"), member}};
  EXPECT_FALSE(FirstPartySetOverrides::Create(
      only_a, {{Site("https://a.test/"), Site("https://b.test/")}}));
  EXPECT_FALSE(FirstPartySetOverrides::Create(
      only_a, {{Site("https://b.test/"), Site("https://a.test/")}}));
  std::optional<FirstPartySetOverrides> no_pairs =
      FirstPartySetOverrides::Create(only_a, {});
  ASSERT_TRUE(no_pairs);
  EXPECT_TRUE(no_pairs->site_pairs().empty());
}

IsolationInfo IsolationWithTopFrame(const char* top_frame) {
  url::SecurityOrigin top(url::CanonicalURL{top_frame});
  return IsolationInfo::Create(IsolationInfo::RequestType::kOther, top, top,
                               SiteForCookiesFromOrigin(top));
}

// Counts how often it is run and when it is destroyed.
struct CallbackProbe {
  int runs = 0;
  bool destroyed = false;
  std::optional<FirstPartySetAnswer> answer;
};

struct DestructionFlag {
  explicit DestructionFlag(CallbackProbe* probe) : probe(probe) {}
  DestructionFlag(DestructionFlag&& other) noexcept : probe(other.probe) {
    other.probe = nullptr;
  }
  ~DestructionFlag() {
    if (probe) probe->destroyed = true;
  }
  CallbackProbe* probe;
};

FirstPartySetCallback ProbeCallback(CallbackProbe* probe) {
  return base::BindSingleUse(
      [](DestructionFlag flag, FirstPartySetMetadata metadata,
         ClearFilterMatch match) {
        ++flag.probe->runs;
        flag.probe->answer = FirstPartySetAnswer(metadata, match);
      },
      DestructionFlag(probe));
}

// Answers at once for sites it knows, later for the others.
class FakeSemanticsDelegate {
 public:
  std::optional<FirstPartySetAnswer> ComputeFirstPartySetMetadataMaybeAsync(
      const SchemefulSite& site,
      const std::optional<SchemefulSite>& top_frame_site,
      FirstPartySetCallback callback) const {
    last_top_frame_site = top_frame_site;
    FirstPartySetAnswer answer(
        ComputeFirstPartySetMetadata(site, top_frame_site, directory, nullptr),
        ClearFilterMatch(4, 5));
    if (site == SchemefulSite(url::CanonicalURL("https://p.test/")))
      return answer;
    pending = std::move(callback);
    pending_answer = answer;
    return std::nullopt;
  }

  FirstPartySetDirectory directory = Directory();
  mutable std::optional<SchemefulSite> last_top_frame_site;
  mutable FirstPartySetCallback pending;
  mutable std::optional<FirstPartySetAnswer> pending_answer;
};

TEST(FirstPartySetLookupTest, MetadataWithoutADelegateIsEmptyAndImmediate) {
  CallbackProbe probe;
  std::optional<FirstPartySetAnswer> answer = FirstPartySetMetadataFor(
      Site("https://p.test/"), IsolationWithTopFrame("https://q.test/"),
      nullptr, ProbeCallback(&probe));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, FirstPartySetMetadata());
  EXPECT_EQ(answer->second, ClearFilterMatch());
  EXPECT_EQ(probe.runs, 0);
  EXPECT_TRUE(probe.destroyed);

  CallbackProbe typed_probe;
  const FakeSemanticsDelegate* no_delegate = nullptr;
  answer = FirstPartySetMetadataFor(Site("https://p.test/"), IsolationInfo(),
                                    no_delegate, ProbeCallback(&typed_probe));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, FirstPartySetMetadata());
  EXPECT_FALSE(answer->second.clear_at_run_id);
  EXPECT_FALSE(answer->second.browser_run_id);
  EXPECT_EQ(typed_probe.runs, 0);
  EXPECT_TRUE(typed_probe.destroyed);
}

TEST(FirstPartySetLookupTest, MetadataFromTheDelegate) {
  FakeSemanticsDelegate delegate;
  CallbackProbe probe;
  std::optional<FirstPartySetAnswer> answer = FirstPartySetMetadataFor(
      Site("https://p.test/"), IsolationWithTopFrame("https://www.q.test/"),
      &delegate, ProbeCallback(&probe));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->first.SitesShareFirstPartySet());
  EXPECT_EQ(answer->second, ClearFilterMatch(4, 5));
  EXPECT_EQ(delegate.last_top_frame_site, Site("https://q.test/"));

  // No top-frame site without a network-isolation-key top frame.
  answer = FirstPartySetMetadataFor(Site("https://p.test/"), IsolationInfo(),
                                    &delegate, ProbeCallback(&probe));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(delegate.last_top_frame_site);
  EXPECT_FALSE(answer->first.top_frame_member);

  // The delegate answers later through the callback.
  CallbackProbe later;
  answer = FirstPartySetMetadataFor(Site("https://q.test/"),
                                    IsolationWithTopFrame("https://p.test/"),
                                    &delegate, ProbeCallback(&later));
  EXPECT_FALSE(answer);
  EXPECT_EQ(later.runs, 0);
  ASSERT_TRUE(delegate.pending);
  std::move(delegate.pending)
      .Run(delegate.pending_answer->first, delegate.pending_answer->second);
  EXPECT_EQ(later.runs, 1);
  ASSERT_TRUE(later.answer);
  EXPECT_TRUE(later.answer->first.SitesShareFirstPartySet());
  EXPECT_EQ(later.answer->second, ClearFilterMatch(4, 5));
}

}  // namespace
}  // namespace net
