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

int32_t CheckedLength(size_t length) {
  CHECK(length <= static_cast<size_t>(kMaxURLTextLength));
  return static_cast<int32_t>(length);
}

// Whether the IsHttpFamily cache is on: decided once, and only when a
// feature list exists to ask.
bool HttpFamilyCacheEnabled() {
  static const bool enabled =
      base::CurrentFeatureList() != nullptr &&
      base::IsFeatureEnabled(kCacheCanonicalUrlSchemeIsHttpOrHttpsResult);
  return enabled;
}

}  // namespace

CanonicalURL::CanonicalURL() = default;

CanonicalURL::CanonicalURL(std::string_view text) {
  StringCanonOutput output(&spec_);
  is_valid_ = Canonicalize(text.data(), CheckedLength(text.size()),
                           /*trim_path_end=*/true, &output, &parsed_);
  output.Complete();
  BuildInnerURL();
}

CanonicalURL::CanonicalURL(std::string spec, const ParsedURL& parsed,
                           bool is_valid)
    : spec_(std::move(spec)), is_valid_(is_valid), parsed_(parsed) {
  BuildInnerURL();
}

CanonicalURL::CanonicalURL(const CanonicalURL& other)
    : spec_(other.spec_),
      is_valid_(other.is_valid_),
      http_family_cache_(other.http_family_cache_),
      parsed_(other.parsed_),
      inner_(other.inner_ ? std::make_unique<CanonicalURL>(*other.inner_)
                          : nullptr) {}

CanonicalURL& CanonicalURL::operator=(const CanonicalURL& other) {
  if (this != &other) {
    CanonicalURL copy(other);
    Swap(copy);
  }
  return *this;
}

CanonicalURL::CanonicalURL(CanonicalURL&& other) noexcept
    : spec_(std::move(other.spec_)),
      is_valid_(std::exchange(other.is_valid_, false)),
      http_family_cache_(std::exchange(other.http_family_cache_, std::nullopt)),
      parsed_(std::exchange(other.parsed_, ParsedURL())),
      inner_(std::move(other.inner_)) {
  other.spec_.clear();
}

CanonicalURL& CanonicalURL::operator=(CanonicalURL&& other) noexcept {
  if (this != &other) {
    CanonicalURL moved(std::move(other));
    Swap(moved);
  }
  return *this;
}

CanonicalURL::~CanonicalURL() = default;

void CanonicalURL::Swap(CanonicalURL& other) {
  spec_.swap(other.spec_);
  std::swap(is_valid_, other.is_valid_);
  std::swap(http_family_cache_, other.http_family_cache_);
  std::swap(parsed_, other.parsed_);
  inner_.swap(other.inner_);
}

void CanonicalURL::BuildInnerURL() {
  inner_.reset();
  if (!is_valid_ || !ComponentEquals(SCHEME, "filesystem") || !parsed_.inner)
    return;
  inner_ = std::make_unique<CanonicalURL>(
      spec_.substr(0, static_cast<size_t>(parsed_.Length())), *parsed_.inner,
      true);
}

const std::string& CanonicalURL::ValidSpec() const {
  if (is_valid_ || spec_.empty())
    return spec_;
  DUMP_WILL_BE_NOTREACHED() << "Trying to get the spec of an invalid URL!";
  return base::SharedEmptyString();
}

CanonicalURL CanonicalURL::ResolveRelative(std::string_view text) const {
  if (!is_valid_)
    return CanonicalURL();
  CanonicalURL result;
  StringCanonOutput output(&result.spec_);
  const bool valid = url::ResolveRelative(
      spec_.data(), CheckedLength(spec_.size()), parsed_, text.data(),
      CheckedLength(text.size()), &output, &result.parsed_);
  output.Complete();
  if (!valid)
    return CanonicalURL();
  result.is_valid_ = true;
  result.BuildInnerURL();
  return result;
}

CanonicalURL CanonicalURL::WithReplacedComponents(
    const URLReplacements& replacements) const {
  if (!is_valid_)
    return CanonicalURL();
  CanonicalURL result;
  StringCanonOutput output(&result.spec_);
  result.is_valid_ =
      ReplaceComponents(spec_.data(), CheckedLength(spec_.size()), parsed_,
                        replacements, &output, &result.parsed_);
  output.Complete();
  result.BuildInnerURL();
  return result;
}

CanonicalURL CanonicalURL::OriginPart() const {
  if (!is_valid_ || !HasStandardScheme())
    return CanonicalURL();
  if (IsFileSystemScheme())
    return inner_ ? inner_->OriginPart() : CanonicalURL();
  URLReplacements replacements;
  replacements.Clear(USERNAME);
  replacements.Clear(PASSWORD);
  replacements.Clear(PATH);
  replacements.Clear(QUERY);
  replacements.Clear(REF);
  return WithReplacedComponents(replacements);
}

CanonicalURL CanonicalURL::ForReferrer() const {
  if (!is_valid_ || !IsReferrerScheme(ComponentView(SCHEME)))
    return CanonicalURL();
  if (!parsed_.username.is_valid() && !parsed_.password.is_valid() &&
      !parsed_.ref.is_valid())
    return *this;
  URLReplacements replacements;
  replacements.Clear(USERNAME);
  replacements.Clear(PASSWORD);
  replacements.Clear(REF);
  return WithReplacedComponents(replacements);
}

void CanonicalURL::WriteIntoTrace(base::trace_event::TracedValue* args,
                                  std::string_view name) const {
  if (!parsed_.username.is_nonempty() && !parsed_.password.is_nonempty()) {
    args->SetString(name, spec_);
    return;
  }
  // The text with each non-empty credential masked.
  std::string masked;
  size_t copied = 0;
  for (ComponentKind kind : {USERNAME, PASSWORD}) {
    const URLComponent& c = parsed_.component(kind);
    if (!c.is_nonempty() || static_cast<size_t>(c.end()) > spec_.size())
      continue;
    masked.append(spec_, copied, static_cast<size_t>(c.begin) - copied);
    masked.append("***");
    copied = static_cast<size_t>(c.end());
  }
  masked.append(spec_, copied);
  args->SetString(name, masked);
}

std::string_view CanonicalURL::ComponentView(ComponentKind kind) const {
  const URLComponent& c = parsed_.component(kind);
  if (!c.is_nonempty() || static_cast<size_t>(c.end()) > spec_.size())
    return std::string_view();
  return c.AsPiece(spec_);
}

bool CanonicalURL::ComponentEquals(ComponentKind kind,
                                   std::string_view text) const {
  if (!parsed_.component(kind).is_valid())
    return false;
  return ComponentView(kind) == text;
}

bool CanonicalURL::HasScheme(std::string_view lower_case_scheme) const {
  return ComponentView(SCHEME) == lower_case_scheme;
}

bool CanonicalURL::HasStandardScheme() const {
  return IsStandard(ComponentView(SCHEME));
}

bool CanonicalURL::IsHttpFamily() const {
  const bool use_cache = HttpFamilyCacheEnabled();
  if (use_cache && http_family_cache_)
    return *http_family_cache_;
  const bool result = ComponentEquals(SCHEME, "http") ||
                      ComponentEquals(SCHEME, "https");
  if (use_cache)
    http_family_cache_ = result;
  return result;
}

bool CanonicalURL::IsWebSocketScheme() const {
  return ComponentEquals(SCHEME, "ws") || ComponentEquals(SCHEME, "wss");
}

bool CanonicalURL::HasSecureTransportScheme() const {
  return parsed_.scheme.is_valid() &&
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
  return ComponentEquals(SCHEME, "about") && !parsed_.host.is_nonempty() &&
         !parsed_.username.is_valid() && !parsed_.password.is_valid() &&
         !parsed_.port.is_valid() &&
         (ComponentEquals(PATH, "blank") || ComponentEquals(PATH, "blank/"));
}

bool CanonicalURL::IsSrcdocDocument() const {
  return ComponentEquals(SCHEME, "about") && !parsed_.host.is_nonempty() &&
         !parsed_.username.is_valid() && !parsed_.password.is_valid() &&
         !parsed_.port.is_valid() &&
         (ComponentEquals(PATH, "srcdoc") || ComponentEquals(PATH, "srcdoc/"));
}

int CanonicalURL::IntPort() const {
  if (!parsed_.port.is_nonempty())
    return kPortUnspecified;
  return ParsePort(spec_.data(), CheckedLength(spec_.size()), parsed_.port);
}

int CanonicalURL::PortOrDefault() const {
  const int explicit_port = IntPort();
  if (explicit_port != kPortUnspecified)
    return explicit_port;
  if (HasStandardScheme())
    return DefaultPortForScheme(ComponentView(SCHEME));
  return kPortUnspecified;
}

std::string_view CanonicalURL::PathAndQuery() const {
  // A URL without a path gives what stands where the path would begin.
  const auto begin =
      static_cast<size_t>(parsed_.CountCharactersBefore(PATH, false));
  const auto end = static_cast<size_t>(
      parsed_.ref.is_valid() ? parsed_.ref.begin - 1 : parsed_.Length());
  if (end <= begin || end > spec_.size())
    return std::string_view();
  return std::string_view(spec_).substr(begin, end - begin);
}

std::string CanonicalURL::PathForRequest() const {
  return std::string(PathAndQuery());
}

std::string_view CanonicalURL::HostWithoutBracketsView() const {
  std::string_view host = ComponentView(HOST);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

std::string CanonicalURL::HostWithoutBrackets() const {
  return std::string(HostWithoutBracketsView());
}

bool CanonicalURL::HostIsIPLiteral() const {
  return is_valid_ && IsIPLiteralHost(ComponentView(HOST));
}

bool CanonicalURL::HostEndsWithDomain(
    std::string_view lower_case_domain) const {
  if (!is_valid_)
    return false;
  if (IsFileSystemScheme())
    return inner_ && inner_->HostEndsWithDomain(lower_case_domain);

  std::string_view host = ComponentView(HOST);
  if (host.empty() || lower_case_domain.empty())
    return false;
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
  if (!is_valid_)
    return std::string_view();
  URLComponent content = parsed_.ContentComponent();
  if (!ComponentEquals(SCHEME, "javascript") && parsed_.ref.is_valid())
    content.len = parsed_.ref.begin - 1 - content.begin;
  if (content.len <= 0 || static_cast<size_t>(content.end()) > spec_.size())
    return std::string_view();
  return std::string_view(spec_).substr(static_cast<size_t>(content.begin),
                                        static_cast<size_t>(content.len));
}

std::string CanonicalURL::Content() const { return std::string(ContentView()); }

bool IsSecureTransportSchemeName(std::string_view scheme) {
  return scheme == "https" || scheme == "wss";
}

}  // namespace url
