/*
 * Decides trust in steps: fixed schemes and localhost first, then the scheme lists, and last a
 * process-wide allowlist. Both public queries reduce their argument to a tuple origin and share
 * one helper; opaque origins never reach the allowlist. That list is filled under its lock by the
 * first query that gets so far, or beforehand by the test setter. Parsing turns each
 * comma-separated piece into a serialised origin or a canonical host pattern, and matching relies
 * on entries having those forms.
 */
#include "services/network/public/cpp/trustworthy_origins.h"

#include <algorithm>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/synchronization/lock.h"
#include "base/strings/pattern.h"
#include "base/strings/string_util.h"
#include "net/base/ip_address.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/url_util.h"
#include "url/scheme_lists.h"

namespace network {

namespace {

using Domains = net::RegistryControlledDomains;

// The process-wide list of origins and host patterns that the
// "unsafely-treat-insecure-origin-as-secure" switch marks as trustworthy,
// read from the command line at the first query that needs it.
struct SecureOriginAllowlist {
  base::Lock lock;
  // Guarded by `lock`: serialised origins and canonical host patterns, in
  // switch order, and whether they have been read.
  std::vector<std::string> entries;
  bool loaded = false;
};

// The object is allocated once and never deleted, so queries made during process exit still find a
// live lock and list.
SecureOriginAllowlist& TheAllowlist() {
  static SecureOriginAllowlist* list = new SecureOriginAllowlist();
  return *list;
}

bool InSchemeLists(std::string_view scheme) {
  const auto contains = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), scheme) != list.end();
  };
  return contains(url::SecureSchemes()) || contains(url::LocalSchemes());
}

bool MatchesAllowlist(const url::SecurityOrigin& origin) {
  SecureOriginAllowlist& list = TheAllowlist();
  base::AutoLock hold(list.lock);
  if (!list.loaded) {
    const base::CommandLine* line = base::CurrentProcessCommandLine();
    const std::string value =
        line ? base::CommandLineGetSwitchValue(
                   *line, "unsafely-treat-insecure-origin-as-secure")
             : std::string();
    // Parsing runs with the lock held, so the parser must not make a trust query that could come
    // back here for the same lock.
    list.entries = ParseSecureOriginAllowlist(value);
    list.loaded = true;
  }
  const std::string serialized = origin.Serialize();
  const std::string& host = origin.tuple().host();
  for (const std::string& entry : list.entries) {
    if (entry == serialized) return true;
    if (entry.find('*') != std::string::npos &&
        base::MatchWildcardPattern(host, entry))
      return true;
  }
  return false;
}

// Steps 2 on of the origin rule, for a tuple origin.
bool TupleOriginIsTrustworthy(const url::SecurityOrigin& origin) {
  const std::string& scheme = origin.tuple().scheme();
  if (scheme == "https" || scheme == "wss") return true;
  if (net::IsLocalhostUrl(origin.ToURL())) return true;
  if (scheme == "file") return true;
  if (InSchemeLists(scheme)) return true;
  // The allowlist comes last, so an origin settled by the rules above neither takes the lock nor
  // causes the switch to be read.
  return MatchesAllowlist(origin);
}

// Yields one piece more than there are separators: "a,,b" gives "a", "", "b", and empty text gives
// one empty piece. The pieces are views, so the caller's text must outlive them.
std::vector<std::string_view> SplitKeepingEmpty(std::string_view text,
                                                char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

bool LooksLikeIPv4Pattern(std::string_view piece) {
  std::vector<std::string_view> labels = SplitKeepingEmpty(piece, '.');
  if (labels.size() > 4) return false;
  std::string text;
  for (size_t i = 0; i < 4; ++i) {
    if (i) text += ".";
    if (i >= labels.size() || labels[i] == "*")
      text += "0";
    else
      text += std::string(labels[i]);
  }
  net::IPAddress address;
  return net::ParseIPAddressLiteral(text, &address) && address.IsIPv4();
}

// The canonical form of a valid host pattern, or nothing.
std::optional<std::string> CanonicalHostPattern(std::string_view piece) {
  std::string probe(piece);
  std::replace(probe.begin(), probe.end(), '*', 'z');
  // A star is swapped for a letter so that the URL parser can judge the rest of the host:
  // "*.example.com" is tried as "z.example.com".
  const url::SecurityOrigin probe_origin(
      url::CanonicalURL("http://" + probe + ":80"));
  if (probe_origin.opaque() && !LooksLikeIPv4Pattern(piece))
    return std::nullopt;
  const size_t registry = Domains::GetRegistryLengthPermissive(
      piece, Domains::IncludeUnknown, Domains::IncludePrivate);
  if (registry == 0 || registry == Domains::kNoRegistry ||
      registry > piece.size())
    return std::nullopt;
  if (piece.substr(piece.size() - registry).find('*') !=
      std::string_view::npos)
    return std::nullopt;
  std::vector<std::string_view> front;
  for (std::string_view label :
       SplitKeepingEmpty(piece.substr(0, piece.size() - registry), '.')) {
    if (!label.empty()) front.push_back(label);
  }
  // The label next to the registry must be literal, or a pattern could span a whole registry:
  // "*.com" leaves only "*" in front and is refused, while "*.example.com" leaves "*" and
  // "example".
  if (front.empty() || front.back().find('*') != std::string_view::npos)
    return std::nullopt;
  for (std::string_view label : front) {
    if (label.find('*') != std::string_view::npos && label != "*")
      return std::nullopt;
  }
  std::vector<std::string> labels;
  // Labels are canonicalised one by one, since a star has to stay as it is: "*.Example.COM"
  // becomes "*.example.com". Without this, matching against canonical hosts could miss.
  for (std::string_view label : SplitKeepingEmpty(piece, '.')) {
    if (label == "*" || label.empty()) {
      labels.emplace_back(label);
      continue;
    }
    const url::CanonicalURL host("http://" + std::string(label) + "/");
    labels.push_back(host.is_valid() ? host.HostWithoutBrackets()
                                     : std::string(label));
  }
  const std::string canonical = base::JoinWithSeparator(labels, ".");
  if (canonical.empty()) return std::nullopt;
  return canonical;
}

}  // namespace

bool IsOriginPotentiallyTrustworthy(const url::SecurityOrigin& origin) {
  if (origin.opaque()) return false;
  return TupleOriginIsTrustworthy(origin);
}

bool IsUrlPotentiallyTrustworthy(const url::CanonicalURL& url) {
  if (url.IsBlankDocument() || url.IsSrcdocDocument()) return true;
  if (url.HasScheme("data")) return true;
  const url::SecurityOrigin origin(url);
  // With no tuple to examine, only the scheme can still qualify: "about:other" passes by the
  // lists, "foo:bar" does not.
  if (origin.opaque())
    return InSchemeLists(url.ComponentView(url::SCHEME));
  return TupleOriginIsTrustworthy(origin);
}

std::vector<std::string> ParseSecureOriginAllowlist(
    std::string_view text, std::vector<std::string>* rejected) {
  std::vector<std::string> entries;
  // An absent switch reads as empty text: no pieces, nothing to log.
  if (base::TrimAsciiWhitespace(text, base::kTrimAll).empty()) return entries;
  for (std::string_view raw : SplitKeepingEmpty(text, ',')) {
    const std::string_view piece =
        base::TrimAsciiWhitespace(raw, base::kTrimAll);
    std::optional<std::string> entry;
    if (piece.find('*') == std::string_view::npos) {
      const url::SecurityOrigin origin{url::CanonicalURL(piece)};
      if (!origin.opaque()) entry = origin.Serialize();
    } else {
      entry = CanonicalHostPattern(piece);
    }
    if (entry) {
      entries.push_back(std::move(*entry));
      continue;
    }
    LOG(ERROR) << "Allowlisted secure origin pattern " << piece
               << " is not valid; ignoring.";
    // The trimmed piece is appended, and what the caller's vector already held stays.
    if (rejected) rejected->emplace_back(piece);
  }
  return entries;
}

// Entries are stored as given, without parsing, so they must already be in the form that
// ParseSecureOriginAllowlist returns.
void SetSecureOriginAllowlistForTesting(std::vector<std::string> entries) {
  SecureOriginAllowlist& list = TheAllowlist();
  base::AutoLock hold(list.lock);
  list.entries = std::move(entries);
  list.loaded = true;
}

}  // namespace network
