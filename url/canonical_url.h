// CanonicalURL: the URL type of the program. A URL in canonical text form
// with the positions of its components and a validity verdict. Built by the
// canonicaliser; every accessor only looks at the canonical text.

#ifndef URL_CANONICAL_URL_H_
#define URL_CANONICAL_URL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "url/parsed_url.h"
#include "url/url_replacements.h"

namespace base::trace_event {
class TracedValue;
}

namespace url {

class CanonicalURL {
 public:
  // An empty, invalid URL.
  CanonicalURL();
  // Canonicalises `text` (trailing whitespace trimmed).
  explicit CanonicalURL(std::string_view text);
  // Adopts a text that is already canonical, with its components.
  CanonicalURL(std::string spec, const ParsedURL& parsed, bool is_valid);

  // A URL never changes once built, so copies share its text and
  // components instead of duplicating them; only a URL with an inner URL is
  // copied deep, inner URL included. A moved-from URL is empty and invalid.
  CanonicalURL(const CanonicalURL& other);
  CanonicalURL& operator=(const CanonicalURL& other);
  CanonicalURL(CanonicalURL&& other) noexcept;
  CanonicalURL& operator=(CanonicalURL&& other) noexcept;
  ~CanonicalURL();

  void Swap(CanonicalURL& other);

  bool is_valid() const;
  // The canonical text whatever the verdict says (for tracing, comparison).
  const std::string& spec() const;
  const ParsedURL& parsed() const;
  // The URL inside a valid "filesystem:" URL, else null.
  const CanonicalURL* inner() const;

  // The canonical text of a valid URL. For an invalid, non-empty URL an
  // error is logged and the empty string returned.
  const std::string& ValidSpec() const;

  // `text` resolved against this URL; an invalid, empty URL on failure or
  // when this URL is invalid.
  CanonicalURL ResolveRelative(std::string_view text) const;
  // This URL with components replaced. Keeps the written text and verdict
  // even when the result is invalid; empty when this URL is invalid.
  CanonicalURL WithReplacedComponents(
      const URLReplacements& replacements) const;
  // Scheme, host and port of a URL with a standard scheme ("http://h/"),
  // taken from the inner URL of a "filesystem:" URL; else the empty URL.
  CanonicalURL OriginPart() const;
  // An "http"/"https" URL without credentials and fragment, for sending as
  // a referrer; the empty URL for any other.
  CanonicalURL ForReferrer() const;

  // Records the URL as the trace argument `name`. Credentials are replaced
  // by "***": they never reach a trace in clear.
  void WriteIntoTrace(base::trace_event::TracedValue* args,
                      std::string_view name) const;

  // The text of a component; empty when it is absent.
  std::string_view ComponentView(ComponentKind kind) const;

  // Scheme tests compare the canonical (lower-case) scheme byte for byte.
  bool HasScheme(std::string_view lower_case_scheme) const;
  bool HasStandardScheme() const;
  bool IsHttpFamily() const;
  bool IsWebSocketScheme() const;
  bool HasSecureTransportScheme() const;
  bool HasLocalScheme() const;
  bool IsFileSystemScheme() const;
  bool IsBlankDocument() const;
  bool IsSrcdocDocument() const;

  // -1 without an explicit port.
  int IntPort() const;
  // The explicit port, else the scheme's default, else -1.
  int PortOrDefault() const;
  // From the start of the path to the end of the query (no fragment).
  std::string_view PathAndQuery() const;
  std::string PathForRequest() const;
  // The host without the brackets of an IPv6 literal.
  std::string_view HostWithoutBracketsView() const;
  std::string HostWithoutBrackets() const;
  bool HostIsIPLiteral() const;
  // Whether the host is `lower_case_domain` or a subdomain of it.
  bool HostEndsWithDomain(std::string_view lower_case_domain) const;
  // Everything after the scheme's ":", without the fragment (which
  // "javascript:" URLs keep).
  std::string_view ContentView() const;
  std::string Content() const;

  bool Equals(const CanonicalURL& other) const {
    return spec() == other.spec();
  }
  friend bool operator==(const CanonicalURL& a, const CanonicalURL& b) {
    return a.Equals(b);
  }

 private:
  // What a URL holds; shared by its copies and never changed after it was
  // built, except for the answer cache, which any copy may fill.
  static constexpr int32_t kPortNotComputed = INT32_MIN;
  struct Rep {
    std::string spec;
    bool is_valid = false;
    // IsHttpFamily's cached answer: -1 while unknown, else 0 or 1.
    mutable std::atomic<int8_t> http_family_cache{-1};
    // PortOrDefault's answer, kept from its first computation: the text
    // and the scheme lists it depends on never change.
    mutable std::atomic<int32_t> port_or_default{kPortNotComputed};
    ParsedURL parsed;
    std::unique_ptr<CanonicalURL> inner;
  };

  explicit CanonicalURL(std::shared_ptr<Rep> rep);
  // Sets the inner URL of `rep` for a valid "filesystem:" URL.
  static void BuildInnerURL(Rep& rep);
  // A record of its own for a copy, with a copy of the inner URL.
  static std::shared_ptr<const Rep> DeepCopy(const Rep& rep);
  // The shared record of an empty URL (no allocation for one).
  static const Rep& EmptyRep();
  const Rep& rep() const { return rep_ ? *rep_ : EmptyRep(); }
  bool ComponentEquals(ComponentKind kind, std::string_view text) const;

  std::shared_ptr<const Rep> rep_;
};

inline bool CanonicalURL::is_valid() const { return rep_ && rep_->is_valid; }
inline const std::string& CanonicalURL::spec() const { return rep().spec; }
inline const ParsedURL& CanonicalURL::parsed() const { return rep().parsed; }
inline const CanonicalURL* CanonicalURL::inner() const {
  return rep_ ? rep_->inner.get() : nullptr;
}

// "https" or "wss".
bool IsSecureTransportSchemeName(std::string_view scheme);

}  // namespace url

#endif  // URL_CANONICAL_URL_H_
