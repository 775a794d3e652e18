/*
 * Matches a host name from its right end against the compiled suffix graph and turns the matching
 * rule into a registry length; one label more gives the registrable domain. GetRegistryLength does
 * that arithmetic, and the other length and yes/no functions prepare their input for it. The
 * domain functions first turn away empty hosts and IP addresses, then share one core that asks a
 * small cache before the graph and stores what it finds. That cache is the only mutable shared
 * state and is guarded by its own lock.
 */
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"

#include <array>
#include <optional>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/synchronization/lock.h"
#include "net/base/ip_address.h"
#include "net/base/registry_controlled_domains/suffix_graph.h"
#include "net/base/url_util.h"
#include "url/canon_host.h"
#include "url/canon_output.h"

namespace net {

namespace {

using RCD = RegistryControlledDomains;

// The last few answers of the registrable-domain lookup. Lookups only hold
// the lock while comparing or copying entries, never while walking the
// graph; two threads may insert the same answer, which is harmless.
class DomainCache {
 public:
  static DomainCache& Get() {
    // Never destroyed: lookups may run during shutdown.
    static DomainCache* cache = new DomainCache();
    return *cache;
  }

  // The start of the registrable domain in `host`, if cached.
  std::optional<size_t> Find(std::string_view host,
                             RCD::PrivateRulePolicy policy) {
    base::AutoLock hold(lock_);
    for (const Entry& entry : entries_) {
      // An unused entry holds an empty host and ExcludePrivate, so `used` keeps it from matching
      // such a lookup. The policy is part of the key because it changes the answer: in
      // "foo.blogspot.com" the domain starts at 0 with private rules and at 4 without them.
      if (entry.used && entry.policy == policy && entry.host == host) {
        return entry.start;
      }
    }
    return std::nullopt;
  }

  void Insert(std::string_view host, RCD::PrivateRulePolicy policy,
              size_t start) {
    // The offset is stored in 32 bits, so it is checked before the narrowing cast.
    CHECK_LE(start, size_t{UINT32_MAX});
    base::AutoLock hold(lock_);
    // Slots are filled in turn, 0 to 4 and then 0 again, so the oldest insertion is overwritten
    // however recently it was found.
    Entry& entry = entries_[next_];
    entry.used = true;
    entry.host = host;
    entry.policy = policy;
    entry.start = static_cast<uint32_t>(start);
    next_ = static_cast<uint8_t>((next_ + 1) % kEntries);
  }

 private:
  static constexpr size_t kEntries = 5;

  struct Entry {
    bool used = false;
    std::string host;
    RCD::PrivateRulePolicy policy = RCD::ExcludePrivate;
    // An offset rather than a view: the caller applies it to its own text, so the result does not
    // depend on the entry, which may be overwritten at any time.
    uint32_t start = 0;
  };

  base::Lock lock_;
  std::array<Entry, kEntries> entries_;
  uint8_t next_ = 0;
};

// The core: the registrable domain of a non-empty canonical host name, as a
// view into `host`.
std::string_view DomainAndRegistryOfName(std::string_view host,
                                         RCD::PrivateRulePolicy policy) {
  CHECK(!host.empty());
  std::optional<size_t> cached = DomainCache::Get().Find(host, policy);
  // About one lookup in 100,000 is recorded. This comes before the early return so that hits are
  // counted as well as misses.
  if (base::ShouldSampleWithProbability(0.00001)) {
    base::RecordHistogramBoolean(
        "Net.RegistryControlledDomains.GetDomainAndRegistry.CacheHit.Sampled",
        cached.has_value());
  }
  if (cached) return host.substr(*cached);

  const size_t registry =
      RCD::GetRegistryLength(host, RCD::IncludeUnknown, policy).length;
  // Hosts without a registrable domain leave here and are not cached, so each such lookup walks
  // the graph again.
  if (registry == 0 || registry == RCD::kNoRegistry) return {};

  // The registry is preceded by a dot and at least one character.
  CHECK_GE(host.size(), registry + 2);
  const size_t dot = host.rfind('.', host.size() - registry - 2);
  const size_t start = dot == std::string_view::npos ? 0 : dot + 1;
  DomainCache::Get().Insert(host, policy, start);
  return host.substr(start);
}

}  // namespace

RCD::RegistryLength RCD::GetRegistryLength(std::string_view host,
                                           UnknownSuffixPolicy unknown_policy,
                                           PrivateRulePolicy private_policy) {
  if (host.empty()) return {kNoRegistry, false};

  const size_t first = host.find_first_not_of('.');
  // A host of nothing but dots has length 0; kNoRegistry is kept for the empty host.
  if (first == std::string_view::npos) return {0, false};
  std::string_view text = host.substr(first);
  const bool trailing_dot = text.back() == '.';
  // Only one trailing dot is dropped. "a.com.." still ends in a dot afterwards and gets length 0.
  if (trailing_dot) text.remove_suffix(1);

  size_t match = 0;
  const std::optional<int> rule = LookupReversedSuffix(
      SuffixGraph(), private_policy == IncludePrivate, text, &match);
  const size_t length = text.size();

  size_t registry = 0;
  // A wildcard match covers the part right of the '*'. That part alone, such as "ck", counts as a
  // registry; returning here also keeps the index below from wrapping around.
  if (rule && (*rule & WildcardRule)) {
    if (match == length) return {0, true};
    // One more label to the left belongs to the registry.
    // Leading dots are gone, so a character precedes that dot.
    CHECK_EQ(text[length - match - 1], '.');
    // For "c.b.a.ck" the match is 2 of 8 bytes, so the search starts at 4 and finds the dot at 3:
    // the registry is "a.ck", 4 bytes. "a.ck" has no further dot and is itself a registry.
    const size_t dot = text.rfind('.', length - match - 2);
    if (dot == std::string_view::npos) return {0, true};
    registry = length - dot - 1;
  } else if (rule && (*rule & ExceptionRule)) {
    // The match without its leftmost label.
    const std::string_view matched = text.substr(length - match);
    const size_t dot = matched.find('.');
    CHECK_NE(dot, std::string_view::npos);
    registry = match - dot - 1;
  } else if (rule) {
    if (match == length) return {0, true};
    registry = match;
  } else if (unknown_policy == IncludeUnknown) {
    // "a.b.notatld" gives 11 - 3 - 1 = 7. A single unlisted label has no dot and stays at 0,
    // without being reported as a registry.
    const size_t dot = text.rfind('.');
    if (dot != std::string_view::npos) registry = length - dot - 1;
  }

  // Lengths are measured in the host as passed in, so the dropped dot is added back: 4 for
  // "b.a.com.". A length of 0 must stay 0, since it means that there is no registry.
  if (registry != 0 && trailing_dot) ++registry;
  return {registry, false};
}

RCD::RegistryLength RCD::GetRegistryLengthForUrl(
    const url::CanonicalURL& url, UnknownSuffixPolicy unknown_policy,
    PrivateRulePolicy private_policy) {
  return GetRegistryLength(url.ComponentView(url::HOST), unknown_policy,
                           private_policy);
}

size_t RCD::GetRegistryLengthOfCanonicalHost(std::string_view host,
                                             UnknownSuffixPolicy unknown_policy,
                                             PrivateRulePolicy private_policy) {
  return GetRegistryLength(host, unknown_policy, private_policy).length;
}

// Computes the registry length on a canonical copy, then uses the recorded label ranges to carry
// the registry's start back to the given text, whose byte count may differ.
size_t RCD::GetRegistryLengthPermissive(std::string_view host,
                                        UnknownSuffixPolicy unknown_policy,
                                        PrivateRulePolicy private_policy) {
  // Each label is canonicalised on its own, remembering where it came from
  // in `host` and where it went in the output.
  struct LabelMapping {
    size_t begin, end;          // in `host`
    size_t out_begin, out_end;  // in the canonical output
    bool valid;
  };
  std::vector<LabelMapping> labels;
  std::string canonical;
  url::StringCanonOutput output(&canonical);
  size_t begin = 0;
  while (true) {
    size_t dot = host.find('.', begin);
    const size_t end = dot == std::string_view::npos ? host.size() : dot;
    LabelMapping label{begin, end, output.length(), 0, false};
    label.valid =
        url::CanonHostSubstring(host.substr(begin, end - begin), &output);
    if (!label.valid) {
      // A failed label may have left partial output. It is rolled back and replaced by the raw
      // text, so the offsets stay consistent and the other labels still count: "a<b.com" gives 3.
      output.set_length(label.out_begin);
      output.Append(host.substr(begin, end - begin));
    }
    label.out_end = output.length();
    labels.push_back(label);
    if (dot == std::string_view::npos) break;
    output.push_back('.');
    begin = dot + 1;
  }
  output.Complete();

  const size_t registry =
      GetRegistryLength(canonical, unknown_policy, private_policy).length;
  if (registry == 0 || registry == kNoRegistry) return registry;

  const size_t registry_begin = canonical.size() - registry;
  for (const LabelMapping& label : labels) {
    // The usual case: the registry starts where a label starts, so the rest of `host` from that
    // label on is the answer.
    if (registry_begin == label.out_begin) return host.size() - label.begin;
    if (!label.valid || registry_begin <= label.out_begin ||
        registry_begin >= label.out_end) {
      continue;
    }
    // The registry starts inside this label (it canonicalised to text with a
    // dot, e.g. a full-width one). Find the start in `host` whose canonical
    // form is the label's tail.
    const std::string_view tail(canonical.data() + registry_begin,
                                label.out_end - registry_begin);
    for (size_t start = label.end; start-- > label.begin;) {
      std::string piece;
      url::StringCanonOutput piece_output(&piece);
      if (!url::CanonHostSubstring(host.substr(start, label.end - start),
                                   &piece_output)) {
        continue;
      }
      piece_output.Complete();
      if (piece == tail) return host.size() - start;
    }
  }
  return 0;
}

bool RCD::HostHasRegistry(std::string_view host,
                          UnknownSuffixPolicy unknown_policy,
                          PrivateRulePolicy private_policy) {
  url::CanonHostInfo info;
  const std::string canonical = CanonicalizeHost(host, &info);
  size_t registry;
  switch (info.family) {
    case url::IPV4:
    case url::IPV6:
      return false;
    case url::NEUTRAL:
      registry =
          GetRegistryLength(canonical, unknown_policy, private_policy).length;
      break;
    case url::BROKEN:
      // With no usable canonical form for the whole host, the labels are judged one by one in the
      // given text.
      registry =
          GetRegistryLengthPermissive(host, unknown_policy, private_policy);
      break;
    default:
      CHECK(false) << "unexpected host family " << info.family;
      return false;
  }
  return registry != 0 && registry != kNoRegistry;
}

bool RCD::HostIsRegistry(std::string_view canonical_host,
                         PrivateRulePolicy private_policy) {
  CHECK(!canonical_host.empty());
  url::CanonHostInfo info;
  CHECK_EQ(CanonicalizeHost(canonical_host, &info), canonical_host)
      << "HostIsRegistry needs a canonical host";
  CHECK(info.family == url::NEUTRAL) << "HostIsRegistry needs a host name";
  // The unknown-suffix policy has no influence here, because only a listed rule sets
  // host_is_registry.
  return GetRegistryLength(canonical_host, ExcludeUnknown, private_policy)
      .host_is_registry;
}

bool RCD::IsNonUniqueHostName(std::string_view host) {
  // A bare IPv6 literal such as "fe80::1" needs brackets to be read as an address in a host.
  const std::string bracketed = host.find(':') != std::string_view::npos
                                    ? "[" + std::string(host) + "]"
                                    : std::string(host);
  url::CanonHostInfo info;
  const std::string canonical =
      CanonicalizeHostWithMode(bracketed, /*is_file_host=*/false, &info);
  if (canonical.empty()) return false;

  if (info.IsIPAddress()) {
    std::string_view literal = canonical;
    // The address parser is given the literal without the brackets of its host form.
    if (literal.size() >= 2 && literal.front() == '[') {
      literal = literal.substr(1, literal.size() - 2);
    }
    IPAddress address;
    if (!ParseIPAddressLiteral(literal, &address)) return false;
    return !IsGloballyRoutable(address);
  }

  // With unknown suffixes excluded, "intranet" and "a.notatld" reach the last line and count as
  // non-unique, while a listed suffix such as "com" does not.
  if (HostHasRegistry(canonical, ExcludeUnknown, ExcludePrivate)) return false;
  return !HostIsRegistry(canonical, ExcludePrivate);
}

std::string RCD::GetDomainAndRegistry(std::string_view host,
                                      PrivateRulePolicy private_policy) {
  url::CanonHostInfo info;
  const std::string canonical = CanonicalizeHost(host, &info);
  // The address test follows canonicalisation because spellings such as "0x7f.1" only then show
  // themselves to be addresses. The result is in canonical spelling, not the caller's.
  if (canonical.empty() || info.IsIPAddress()) return std::string();
  return std::string(DomainAndRegistryOfName(canonical, private_policy));
}

std::string RCD::GetDomainAndRegistry(const url::CanonicalURL& url,
                                      PrivateRulePolicy private_policy) {
  const std::string_view host = url.ComponentView(url::HOST);
  if (host.empty() || url::IsIPLiteralHost(host)) return std::string();
  return std::string(DomainAndRegistryOfName(host, private_policy));
}

std::string RCD::GetDomainAndRegistry(const url::SecurityOrigin& origin,
                                      PrivateRulePolicy private_policy) {
  return std::string(GetDomainAndRegistryAsView(origin, private_policy));
}

std::string_view RCD::GetDomainAndRegistryAsView(
    const url::SecurityOrigin& origin, PrivateRulePolicy private_policy) {
  // An opaque origin has no host, so it is turned away before its tuple is read.
  if (origin.opaque()) return {};
  const std::string& host = origin.tuple().host();
  if (host.empty() || url::IsIPLiteralHost(host)) return {};
  // The result is cut from the origin's own host even on a cache hit, so it is valid only as long
  // as that string lives unchanged.
  return DomainAndRegistryOfName(host, private_policy);
}

}  // namespace net
