/*
 * Keeps a URL as canonical text plus component ranges in a reference-counted record and answers
 * queries by slicing that text. Parsing, relative resolution and component replacement fill a new
 * record through a StringCanonOutput, trim it with Complete(), and then let BuildInnerURL add the
 * nested URL of a "filesystem:" URL. Once held by a URL the record is const apart from two atomic
 * caches, so plain copies can share it. An invalid URL may still have text, so code that needs a
 * usable URL checks is_valid() first.
 */
#include "url/canonical_url.h"

#include <utility>

#include "base/check.h"
#include "base/notreached.h"
#include "base/strings/string_util.h"
#include "base/trace_event/trace_event.h"
#include "url/canon_component.h"
#include "url/canon_host.h"
#include "url/canon_output.h"
#include "url/canonicalize.h"
#include "url/relative_resolution.h"
#include "url/scheme_lists.h"
#include "url/url_features.h"
#include "url/url_parse.h"

namespace url {

namespace {

// The canonicalisers take 32-bit lengths, so an oversized text stops the process here instead of
// being narrowed to a wrong length.
int32_t CheckedLength(size_t length) {
  CHECK(length <= static_cast<size_t>(kMaxURLTextLength));
  return static_cast<int32_t>(length);
}

// Whether the IsHttpFamily cache is on: decided once, and only when a
// feature list exists to ask.
bool HttpFamilyCacheEnabled() {
  // The first call fixes the answer for the whole process: if no feature list exists at that
  // moment, the cache stays off even when one appears later.
  static const bool enabled =
      base::CurrentFeatureList() != nullptr &&
      base::IsFeatureEnabled(kCacheCanonicalUrlSchemeIsHttpOrHttpsResult);
  return enabled;
}

// The text of component `c` of `spec`; empty when it is absent.
std::string_view ComponentOf(const std::string& spec, const URLComponent& c) {
  // The bounds test keeps ranges that do not match the text from reading past its end.
  if (!c.is_nonempty() || static_cast<size_t>(c.end()) > spec.size())
    return std::string_view();
  return c.AsPiece(spec);
}

bool IsEmptyParse(const ParsedURL& parsed) {
  for (ComponentKind kind :
       {SCHEME, USERNAME, PASSWORD, HOST, PORT, PATH, QUERY, REF}) {
    if (!(parsed.component(kind) == URLComponent())) return false;
  }
  return !parsed.potentially_dangling_markup && !parsed.has_opaque_path &&
         !parsed.inner;
}

}  // namespace

CanonicalURL::CanonicalURL() = default;

CanonicalURL::CanonicalURL(std::string_view text) {
  // An empty text (a request without a referrer, say) is the empty URL.
  if (text.empty()) return;
  std::string spec;
  ParsedURL parsed;
  StringCanonOutput output(&spec);
  const bool is_valid = Canonicalize(text.data(), CheckedLength(text.size()),
                                     /*trim_path_end=*/true, &output, &parsed);
  // Until this call the string's size is the buffer's capacity, so the empty() test and the move
  // below both depend on it coming first.
  output.Complete();
  // What an empty text gives is the empty URL, which needs no record.
  if (!is_valid && spec.empty() && IsEmptyParse(parsed)) return;
  auto rep = std::make_shared<Rep>();
  rep->spec = std::move(spec);
  rep->is_valid = is_valid;
  rep->parsed = std::move(parsed);
  // Comes after the other fields are set, because it reads the text, the validity and the ranges
  // from the record.
  BuildInnerURL(*rep);
  rep_ = std::move(rep);
}

// Takes text and ranges as given, without canonicalising them, so the ranges must already index
// into this text. BuildInnerURL uses it for the nested URL.
CanonicalURL::CanonicalURL(std::string spec, const ParsedURL& parsed,
                           bool is_valid) {
  auto rep = std::make_shared<Rep>();
  rep->spec = std::move(spec);
  rep->is_valid = is_valid;
  rep->parsed = parsed;
  BuildInnerURL(*rep);
  rep_ = std::move(rep);
}

CanonicalURL::CanonicalURL(std::shared_ptr<Rep> rep) : rep_(std::move(rep)) {}

// Without a nested URL a copy just shares the record, caches included. With one, it gets a record
// of its own.
CanonicalURL::CanonicalURL(const CanonicalURL& other)
    : rep_(other.rep_ && other.rep_->inner ? DeepCopy(*other.rep_)
                                           : other.rep_) {}

CanonicalURL& CanonicalURL::operator=(const CanonicalURL& other) {
  if (this != &other) {
    // The copy is complete before anything changes, and the old record is released when the
    // temporary goes out of scope after the swap.
    CanonicalURL copy(other);
    Swap(copy);
  }
  return *this;
}
CanonicalURL::CanonicalURL(CanonicalURL&& other) noexcept = default;
CanonicalURL& CanonicalURL::operator=(CanonicalURL&& other) noexcept = default;
CanonicalURL::~CanonicalURL() = default;

void CanonicalURL::Swap(CanonicalURL& other) { rep_.swap(other.rep_); }

// Copies field by field because atomics cannot be copied, so a field added to Rep needs a line
// here as well. The nested URL goes through the copy constructor, which shares its record again if
// that has no nested URL itself.
std::shared_ptr<const CanonicalURL::Rep> CanonicalURL::DeepCopy(
    const Rep& rep) {
  auto copy = std::make_shared<Rep>();
  copy->spec = rep.spec;
  copy->is_valid = rep.is_valid;
  copy->http_family_cache.store(
      rep.http_family_cache.load(std::memory_order_relaxed),
      std::memory_order_relaxed);
  copy->port_or_default.store(
      rep.port_or_default.load(std::memory_order_relaxed),
      std::memory_order_relaxed);
  copy->parsed = rep.parsed;
  if (rep.inner) copy->inner = std::make_unique<CanonicalURL>(*rep.inner);
  return copy;
}

const CanonicalURL::Rep& CanonicalURL::EmptyRep() {
  // Never deleted, so references to the empty record stay valid even while other static objects
  // are being destroyed.
  static const Rep* const empty = new Rep();
  return *empty;
}

void CanonicalURL::BuildInnerURL(Rep& rep) {
  rep.inner.reset();
  if (!rep.is_valid || !rep.parsed.inner || !rep.parsed.scheme.is_valid() ||
      ComponentOf(rep.spec, rep.parsed.scheme) != "filesystem")
    return;
  rep.inner = std::make_unique<CanonicalURL>(
      rep.spec.substr(0, static_cast<size_t>(rep.parsed.Length())),
      *rep.parsed.inner, true);
}

const std::string& CanonicalURL::ValidSpec() const {
  const Rep& r = rep();
  // The empty URL returns its empty text without a report; only an invalid URL that has text is
  // reported, and its text is withheld.
  if (r.is_valid || r.spec.empty()) return r.spec;
  DUMP_WILL_BE_NOTREACHED() << "Trying to get the spec of an invalid URL!";
  return base::SharedEmptyString();
}

CanonicalURL CanonicalURL::ResolveRelative(std::string_view text) const {
  if (!is_valid()) return CanonicalURL();
  const Rep& base = rep();
  auto result = std::make_shared<Rep>();
  StringCanonOutput output(&result->spec);
  // The output goes to a new record, so the base text being read is never the string that grows.
  const bool valid = url::ResolveRelative(
      base.spec.data(), CheckedLength(base.spec.size()), base.parsed,
      text.data(), CheckedLength(text.size()), &output, &result->parsed);
  output.Complete();
  // A failed resolution discards its partial text and gives the empty URL, whereas
  // WithReplacedComponents keeps the text of an invalid result.
  if (!valid) return CanonicalURL();
  result->is_valid = true;
  BuildInnerURL(*result);
  return CanonicalURL(std::move(result));
}

CanonicalURL CanonicalURL::WithReplacedComponents(
    const URLReplacements& replacements) const {
  if (!is_valid()) return CanonicalURL();
  const Rep& base = rep();
  auto result = std::make_shared<Rep>();
  StringCanonOutput output(&result->spec);
  result->is_valid =
      ReplaceComponents(base.spec.data(), CheckedLength(base.spec.size()),
                        base.parsed, replacements, &output, &result->parsed);
  output.Complete();
  BuildInnerURL(*result);
  return CanonicalURL(std::move(result));
}

CanonicalURL CanonicalURL::OriginPart() const {
  if (!is_valid() || !HasStandardScheme()) return CanonicalURL();
  // The origin of a "filesystem:" URL is that of its nested URL, so this has to be settled before
  // any component is cleared.
  if (IsFileSystemScheme())
    return inner() ? inner()->OriginPart() : CanonicalURL();
  URLReplacements replacements;
  replacements.Clear(USERNAME);
  replacements.Clear(PASSWORD);
  replacements.Clear(PATH);
  replacements.Clear(QUERY);
  replacements.Clear(REF);
  return WithReplacedComponents(replacements);
}

CanonicalURL CanonicalURL::ForReferrer() const {
  if (!is_valid() || !IsReferrerScheme(ComponentView(SCHEME)))
    return CanonicalURL();
  // Tests for presence, not for content, so that a URL ending in a bare "#" is still rewritten.
  // With nothing to strip, the result shares this record.
  if (!rep().parsed.username.is_valid() && !rep().parsed.password.is_valid() &&
      !rep().parsed.ref.is_valid())
    return *this;
  URLReplacements replacements;
  replacements.Clear(USERNAME);
  replacements.Clear(PASSWORD);
  replacements.Clear(REF);
  return WithReplacedComponents(replacements);
}

void CanonicalURL::WriteIntoTrace(base::trace_event::TracedValue* args,
                                  std::string_view name) const {
  const Rep& r = rep();
  if (!r.parsed.username.is_nonempty() && !r.parsed.password.is_nonempty()) {
    args->SetString(name, r.spec);
    return;
  }
  // The text with each non-empty credential masked.
  std::string masked;
  size_t copied = 0;
  for (ComponentKind kind : {USERNAME, PASSWORD}) {
    const URLComponent& c = r.parsed.component(kind);
    if (!c.is_nonempty() || static_cast<size_t>(c.end()) > r.spec.size())
      continue;
    masked.append(r.spec, copied, static_cast<size_t>(c.begin) - copied);
    masked.append("***");
    copied = static_cast<size_t>(c.end());
  }
  masked.append(r.spec, copied);
  args->SetString(name, masked);
}

std::string_view CanonicalURL::ComponentView(ComponentKind kind) const {
  return ComponentOf(rep().spec, rep().parsed.component(kind));
}

bool CanonicalURL::ComponentEquals(ComponentKind kind,
                                   std::string_view text) const {
  // ComponentView gives an empty view for both an absent and an empty component; this test makes
  // an absent one unequal even to an empty text.
  if (!rep().parsed.component(kind).is_valid()) return false;
  return ComponentView(kind) == text;
}

bool CanonicalURL::HasScheme(std::string_view lower_case_scheme) const {
  // An exact byte comparison. Unlike ComponentEquals, an empty argument matches a URL without a
  // scheme.
  return ComponentView(SCHEME) == lower_case_scheme;
}

bool CanonicalURL::HasStandardScheme() const {
  return IsStandard(ComponentView(SCHEME));
}

bool CanonicalURL::IsHttpFamily() const {
  const bool use_cache = HttpFamilyCacheEnabled();
  if (use_cache) {
    // A negative value means not computed yet. Relaxed order is enough, as racing threads derive
    // the same answer from the same constant text and no other data depends on the flag.
    const int8_t cached =
        rep().http_family_cache.load(std::memory_order_relaxed);
    if (cached >= 0) return cached != 0;
  }
  const bool result =
      ComponentEquals(SCHEME, "http") || ComponentEquals(SCHEME, "https");
  if (use_cache)
    rep().http_family_cache.store(result ? 1 : 0, std::memory_order_relaxed);
  return result;
}

bool CanonicalURL::IsWebSocketScheme() const {
  return ComponentEquals(SCHEME, "ws") || ComponentEquals(SCHEME, "wss");
}

bool CanonicalURL::HasSecureTransportScheme() const {
  return rep().parsed.scheme.is_valid() &&
         IsSecureTransportSchemeName(ComponentView(SCHEME));
}

bool CanonicalURL::HasLocalScheme() const {
  return ComponentEquals(SCHEME, "about") || ComponentEquals(SCHEME, "blob") ||
         ComponentEquals(SCHEME, "data") ||
         ComponentEquals(SCHEME, "filesystem");
}

bool CanonicalURL::IsFileSystemScheme() const {
  return ComponentEquals(SCHEME, "filesystem");
}

bool CanonicalURL::IsBlankDocument() const {
  // Query and fragment are not looked at, so "about:blank?x#y" also counts, while a host, user
  // info or port rules the URL out.
  return ComponentEquals(SCHEME, "about") && !rep().parsed.host.is_nonempty() &&
         !rep().parsed.username.is_valid() &&
         !rep().parsed.password.is_valid() && !rep().parsed.port.is_valid() &&
         (ComponentEquals(PATH, "blank") || ComponentEquals(PATH, "blank/"));
}

bool CanonicalURL::IsSrcdocDocument() const {
  return ComponentEquals(SCHEME, "about") && !rep().parsed.host.is_nonempty() &&
         !rep().parsed.username.is_valid() &&
         !rep().parsed.password.is_valid() && !rep().parsed.port.is_valid() &&
         (ComponentEquals(PATH, "srcdoc") || ComponentEquals(PATH, "srcdoc/"));
}

int CanonicalURL::IntPort() const {
  if (!rep().parsed.port.is_nonempty()) return kPortUnspecified;
  return ParsePort(rep().spec.data(), CheckedLength(rep().spec.size()),
                   rep().parsed.port);
}

int CanonicalURL::PortOrDefault() const {
  const Rep& r = rep();
  int port = r.port_or_default.load(std::memory_order_relaxed);
  if (port != kPortNotComputed) return port;
  port = IntPort();
  // Only an absent or empty port falls back to the scheme's default; any other result of IntPort
  // is kept. The final value is cached even when it is kPortUnspecified, so the work is not
  // repeated.
  if (port == kPortUnspecified && HasStandardScheme())
    port = DefaultPortForScheme(ComponentView(SCHEME));
  r.port_or_default.store(port, std::memory_order_relaxed);
  return port;
}

std::string_view CanonicalURL::PathAndQuery() const {
  // A URL without a path gives what stands where the path would begin.
  const auto begin =
      static_cast<size_t>(rep().parsed.CountCharactersBefore(PATH, false));
  const auto end = static_cast<size_t>(rep().parsed.ref.is_valid()
                                           ? rep().parsed.ref.begin - 1
                                           : rep().parsed.Length());
  if (end <= begin || end > rep().spec.size()) return std::string_view();
  return std::string_view(rep().spec).substr(begin, end - begin);
}

std::string CanonicalURL::PathForRequest() const {
  return std::string(PathAndQuery());
}

std::string_view CanonicalURL::HostWithoutBracketsView() const {
  // "[::1]" becomes "::1". The view points into the record's text, so it must not outlive the last
  // URL that holds the record.
  std::string_view host = ComponentView(HOST);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

std::string CanonicalURL::HostWithoutBrackets() const {
  return std::string(HostWithoutBracketsView());
}

bool CanonicalURL::HostIsIPLiteral() const {
  return is_valid() && IsIPLiteralHost(ComponentView(HOST));
}

bool CanonicalURL::HostEndsWithDomain(
    std::string_view lower_case_domain) const {
  if (!is_valid()) return false;
  if (IsFileSystemScheme())
    return inner() && inner()->HostEndsWithDomain(lower_case_domain);

  std::string_view host = ComponentView(HOST);
  if (host.empty() || lower_case_domain.empty()) return false;
  // A root dot on the host is ignored unless the domain has one too, so "example.com." matches
  // "example.com".
  if (host.back() == '.' && lower_case_domain.back() != '.')
    host.remove_suffix(1);
  if (host.size() < lower_case_domain.size() ||
      !host.ends_with(lower_case_domain))
    return false;
  return lower_case_domain.front() == '.' ||
         host.size() == lower_case_domain.size() ||
         host[host.size() - lower_case_domain.size() - 1] == '.';
}

std::string_view CanonicalURL::ContentView() const {
  if (!is_valid()) return std::string_view();
  URLComponent content = rep().parsed.ContentComponent();
  // In a "javascript:" URL a "#" belongs to the script, so the content is left whole. Elsewhere it
  // stops before the "#": for "data:a,b#c", with content from 5 and the ref at 9, the length is 3,
  // giving "a,b".
  if (!ComponentEquals(SCHEME, "javascript") && rep().parsed.ref.is_valid())
    content.len = rep().parsed.ref.begin - 1 - content.begin;
  if (content.len <= 0 ||
      static_cast<size_t>(content.end()) > rep().spec.size())
    return std::string_view();
  return std::string_view(rep().spec)
      .substr(static_cast<size_t>(content.begin),
              static_cast<size_t>(content.len));
}

std::string CanonicalURL::Content() const { return std::string(ContentView()); }

bool IsSecureTransportSchemeName(std::string_view scheme) {
  return scheme == "https" || scheme == "wss";
}

}  // namespace url
