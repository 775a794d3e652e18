#include "net/cert/pki/name_constraints.h"

#include <algorithm>
#include <optional>

#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parse_name.h"
#include "net/cert/pki/parser.h"
#include "net/cert/pki/verify_name_match.h"

namespace net::pki {

namespace {

// GeneralSubtrees ::= SEQUENCE SIZE (1..MAX) OF GeneralSubtree, where only
// the base is allowed: minimum takes its default 0 and maximum is absent.
bool ParseSubtrees(der::Input value, GeneralNames* out, CertErrors* errors) {
  der::Parser subtrees(value);
  if (!subtrees.HasMore()) return false;
  while (subtrees.HasMore()) {
    der::Parser subtree;
    der::Input base;
    if (!subtrees.ReadSequence(&subtree) || !subtree.ReadRawTLV(&base) ||
        subtree.HasMore() ||
        !ParseGeneralName(base, GeneralNameIpAddressForm::kAddressAndMask, out,
                          errors)) {
      return false;
    }
  }
  return true;
}


// The name types IsPermittedCert can check; a critical constraint on any
// other type makes a certificate naming that type fail.
constexpr unsigned kSupportedNameTypes =
    GENERAL_NAME_DNS_NAME | GENERAL_NAME_IP_ADDRESS |
    GENERAL_NAME_DIRECTORY_NAME | GENERAL_NAME_RFC822_NAME;

char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ToLowerAscii(x) == ToLowerAscii(y);
         });
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// An absolute name ("a.example.") names the same host as the relative one.
std::string_view StripTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// `name` is `domain` itself or lies below it at a label boundary.
bool IsAtOrBelow(std::string_view name, std::string_view domain) {
  if (domain.empty()) return true;
  if (!EndsWithIgnoringCase(name, domain)) return false;
  return name.size() == domain.size() ||
         name[name.size() - domain.size() - 1] == '.';
}

// Whether a wildcard name may be excluded by a subtree: "*.example.test"
// stands for "bad.example.test" too, so excluding that host must exclude
// the wildcard, though the wildcard is not literally under it.
enum class WildcardMatching { kLiteral, kAnyExpansion };

// RFC 5280 4.2.1.10: a base "example.test" is the host and everything
// below it; a leading dot (".example.test") keeps only what is below.
bool DnsNameMatches(std::string_view name, std::string_view base,
                    WildcardMatching wildcard) {
  name = StripTrailingDot(name);
  base = StripTrailingDot(base);
  if (!base.empty() && base.front() == '.') {
    // One label in place of the wildcard never lands strictly below the
    // base unless the wildcard is already below it literally.
    base.remove_prefix(1);
    return name.size() > base.size() && IsAtOrBelow(name, base);
  }
  if (IsAtOrBelow(name, base)) return true;
  if (wildcard != WildcardMatching::kAnyExpansion || !name.starts_with("*."))
    return false;
  // The wildcard's label can become the base's first label.
  const size_t dot = base.find('.');
  return dot != std::string_view::npos && dot > 0 &&
         EqualsIgnoringCase(base.substr(dot + 1), name.substr(2));
}

bool IpMatches(der::Input address, const std::pair<der::Input, der::Input>& range) {
  const auto& [base, mask] = range;
  if (address.size() != base.size()) return false;
  for (size_t i = 0; i < address.size(); ++i) {
    if ((address[i] & mask[i]) != (base[i] & mask[i])) return false;
  }
  return true;
}

// Both are normalised RDNSequence contents; the base must be a leading run
// of the name's RDNs. Normalised RDNs compare as bytes.
bool DirectoryNameMatches(der::Input name, std::string_view base) {
  der::Parser name_rdns(name);
  der::Parser base_rdns{der::Input(base)};
  while (base_rdns.HasMore()) {
    der::Input name_rdn, base_rdn;
    if (!name_rdns.ReadRawTLV(&name_rdn) || !base_rdns.ReadRawTLV(&base_rdn) ||
        name_rdn != base_rdn) {
      return false;
    }
  }
  return true;
}

// A mailbox splits at its last '@' into a local part and a host.
struct Mailbox {
  std::string_view local_part;
  std::string_view host;
};

std::optional<Mailbox> SplitMailbox(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size())
    return std::nullopt;
  return Mailbox{text.substr(0, at), text.substr(at + 1)};
}

// A base is a whole mailbox (its local part compared exactly), a host
// ("example.test": that host only) or a domain (".example.test": hosts
// below it only).
bool Rfc822NameMatches(const Mailbox& mailbox, std::string_view base) {
  if (base.find('@') != std::string_view::npos) {
    const std::optional<Mailbox> base_mailbox = SplitMailbox(base);
    return base_mailbox && mailbox.local_part == base_mailbox->local_part &&
           EqualsIgnoringCase(mailbox.host, base_mailbox->host);
  }
  if (base.starts_with('.')) {
    return mailbox.host.size() > base.size() &&
           EndsWithIgnoringCase(mailbox.host, base);
  }
  return EqualsIgnoringCase(mailbox.host, base);
}

// Within the permitted bases of a form (when there are any) and outside
// all the excluded ones.
template <typename Bases, typename Matches>
bool IsWithin(const Bases& permitted, bool form_permitted_constrained,
              const Bases& excluded, Matches matches) {
  if (std::any_of(excluded.begin(), excluded.end(), matches)) return false;
  return !form_permitted_constrained ||
         std::any_of(permitted.begin(), permitted.end(), matches);
}

bool NormalizeAll(const std::vector<der::Input>& names,
                  std::vector<std::string>* out, CertErrors* errors) {
  for (der::Input name : names) {
    if (!NormalizeName(name, &out->emplace_back(), errors)) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<NameConstraints> NameConstraints::Create(
    der::Input extension_value, bool is_critical, CertErrors* errors) {
  auto constraints = std::make_unique<NameConstraints>();
  constraints->is_critical_ = is_critical;
  der::Parser outer(extension_value);
  der::Parser sequence;
  std::optional<der::Input> permitted, excluded;
  bool ok = outer.ReadSequence(&sequence) && !outer.HasMore() &&
            sequence.ReadOptionalTag(der::ContextSpecificConstructed(0),
                                     &permitted) &&
            sequence.ReadOptionalTag(der::ContextSpecificConstructed(1),
                                     &excluded) &&
            !sequence.HasMore() && (permitted || excluded);
  ok = ok && (!permitted ||
              ParseSubtrees(*permitted, &constraints->permitted_, errors));
  ok = ok && (!excluded ||
              ParseSubtrees(*excluded, &constraints->excluded_, errors));
  ok = ok && constraints->NormalizeDirectoryNames(errors);
  if (!ok) {
    errors->AddError(cert_errors::kFailedParsingNameConstraints);
    return nullptr;
  }
  return constraints;
}

std::unique_ptr<NameConstraints> NameConstraints::CreateFromPermittedSubtrees(
    GeneralNames permitted_subtrees, CertErrors* errors) {
  auto constraints = std::make_unique<NameConstraints>();
  constraints->permitted_ = std::move(permitted_subtrees);
  if (!constraints->NormalizeDirectoryNames(errors)) {
    errors->AddError(cert_errors::kFailedParsingNameConstraints);
    return nullptr;
  }
  return constraints;
}

bool NameConstraints::NormalizeDirectoryNames(CertErrors* errors) {
  return NormalizeAll(permitted_.directory_names,
                      &normalized_permitted_directory_names_, errors) &&
         NormalizeAll(excluded_.directory_names,
                      &normalized_excluded_directory_names_, errors);
}

bool NameConstraints::IsPermittedDNSName(std::string_view name) const {
  const auto matches = [name](WildcardMatching wildcard) {
    return [name, wildcard](std::string_view base) {
      return DnsNameMatches(name, base, wildcard);
    };
  };
  const auto& permitted = permitted_.dns_names;
  const auto& excluded = excluded_.dns_names;
  if (std::any_of(excluded.begin(), excluded.end(),
                  matches(WildcardMatching::kAnyExpansion))) {
    return false;
  }
  return (permitted_.present_name_types & GENERAL_NAME_DNS_NAME) == 0 ||
         std::any_of(permitted.begin(), permitted.end(),
                     matches(WildcardMatching::kLiteral));
}

bool NameConstraints::IsPermittedIP(der::Input address) const {
  return IsWithin(permitted_.ip_address_ranges,
                  (permitted_.present_name_types & GENERAL_NAME_IP_ADDRESS) != 0,
                  excluded_.ip_address_ranges,
                  [address](const std::pair<der::Input, der::Input>& range) {
                    return IpMatches(address, range);
                  });
}

bool NameConstraints::IsPermittedDirectoryName(
    der::Input normalized_name) const {
  return IsWithin(
      normalized_permitted_directory_names_,
      (permitted_.present_name_types & GENERAL_NAME_DIRECTORY_NAME) != 0,
      normalized_excluded_directory_names_,
      [normalized_name](const std::string& base) {
        return DirectoryNameMatches(normalized_name, base);
      });
}

bool NameConstraints::IsPermittedRfc822Name(std::string_view text) const {
  const std::optional<Mailbox> mailbox = SplitMailbox(text);
  // A mailbox that cannot be split cannot be shown to be outside an
  // excluded subtree, nor inside a permitted one.
  if (!mailbox) {
    return ((permitted_.present_name_types | excluded_.present_name_types) &
            GENERAL_NAME_RFC822_NAME) == 0;
  }
  return IsWithin(
      permitted_.rfc822_names,
      (permitted_.present_name_types & GENERAL_NAME_RFC822_NAME) != 0,
      excluded_.rfc822_names, [&mailbox](std::string_view base) {
        return Rfc822NameMatches(*mailbox, base);
      });
}

void NameConstraints::IsPermittedCert(der::Input normalized_subject,
                                      const GeneralNames* subject_alt_names,
                                      CertErrors* errors) const {
  auto deny = [errors](std::string params) {
    errors->AddError(cert_errors::kNotPermittedByNameConstraints,
                     std::move(params));
  };
  if (subject_alt_names) {
    const unsigned unsupported = subject_alt_names->present_name_types &
                                 ~kSupportedNameTypes &
                                 (permitted_.present_name_types |
                                  excluded_.present_name_types);
    if (is_critical_ && unsupported != 0) {
      errors->AddError(cert_errors::kUnsupportedNameConstraintType);
    }
    for (std::string_view name : subject_alt_names->dns_names) {
      if (!IsPermittedDNSName(name)) deny("dNSName: " + std::string(name));
    }
    for (der::Input address : subject_alt_names->ip_addresses) {
      if (!IsPermittedIP(address)) deny("iPAddress");
    }
    for (der::Input name : subject_alt_names->directory_names) {
      std::string normalized;
      if (!NormalizeName(name, &normalized, errors) ||
          !IsPermittedDirectoryName(der::Input(normalized))) {
        deny("directoryName");
      }
    }
    for (std::string_view name : subject_alt_names->rfc822_names) {
      if (!IsPermittedRfc822Name(name)) deny("rfc822Name: " + std::string(name));
    }
  }

  // An empty subject names nothing, so no directoryName subtree applies.
  if (normalized_subject.empty()) return;
  RDNSequence subject;
  if (!ParseNameValue(normalized_subject, &subject)) {
    errors->AddError(cert_errors::kFailedParsingSubjectForNameConstraints);
    return;
  }
  if (!IsPermittedDirectoryName(normalized_subject)) deny("subject");
  // Mail addresses also hide in the subject as emailAddress attributes.
  for (const RelativeDistinguishedName& rdn : subject) {
    for (const X509NameAttribute& attribute : rdn) {
      if (attribute.type != der::Input(kTypeEmailAddressOid)) continue;
      std::string mailbox;
      if (!attribute.ValueAsString(&mailbox) ||
          !IsPermittedRfc822Name(mailbox)) {
        deny("subject emailAddress: " + mailbox);
      }
    }
  }
}

}  // namespace net::pki
