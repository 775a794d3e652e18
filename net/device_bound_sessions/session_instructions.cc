/*
 * Turns server-sent JSON and header text into checked structures for the session code.
 * ParseSessionInstructions reads the session, its scope, credentials and refresh settings, and
 * returns the first error it meets, so the order of its checks decides which error is reported.
 * Well-known documents share its JSON reader but yield no error code, only an empty result.
 * Challenge headers are handled more leniently: an unusable entry is dropped and the rest are
 * kept, unless the list as a whole fails to parse.
 */
#include "net/device_bound_sessions/session_instructions.h"

#include <set>
#include <utility>

#include "base/json/json_reader.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/http/structured_headers.h"

namespace net::device_bound_sessions {

namespace {

// Instructions and well-known documents are small and shallow.
constexpr size_t kMaxJsonDepth = 5;
constexpr size_t kMaxSiteLabels = 5;

using E = SessionErrorType;

// Strict mode refuses comments and trailing text. The depth limit leaves room for the deepest part
// the parsers read, a scope rule, which sits four containers down: body, scope, list, rule.
std::optional<base::DictValue> ReadObject(std::string_view body) {
  return base::JsonReadDict(body, base::JSON_READ_STRICT, kMaxJsonDepth);
}

// A value of another type counts as absent, so a numeric "refresh_url" gives the fallback instead
// of an error.
std::string StringOr(const base::DictValue& dict, std::string_view key,
                     std::string_view fallback) {
  const std::string* value = base::DictFindString(dict, key);
  return value ? *value : std::string(fallback);
}

// The scope's rules, or the error of the first bad one.
std::optional<E> ReadScopeSpecifications(const base::ListValue& list,
                                         std::vector<ScopeSpecification>* out) {
  for (const base::Value& element : list) {
    const base::DictValue* rule = base::ValueGetIfDict(element);
    if (!rule) return E::kScopeRuleNotObject;
    const std::string* type = base::DictFindString(*rule, "type");
    if (!type) return E::kScopeRuleTypeMissing;
    ScopeSpecification scope_rule;
    // Absent and empty differ: a missing domain means every host and a missing path means "/", but
    // an empty string for either is an error. Hence the empty tests come after the fallback.
    scope_rule.domain = StringOr(*rule, "domain", "*");
    if (scope_rule.domain.empty()) return E::kScopeRuleDomainEmpty;
    scope_rule.path = StringOr(*rule, "path", "/");
    if (scope_rule.path.empty()) return E::kScopeRulePathEmpty;
    // The comparison is case-sensitive, so "Include" is refused.
    if (*type == "include") {
      scope_rule.type = ScopeSpecification::Type::kInclude;
    } else if (*type == "exclude") {
      scope_rule.type = ScopeSpecification::Type::kExclude;
    } else {
      return E::kScopeRuleTypeInvalid;
    }
    out->push_back(std::move(scope_rule));
  }
  return std::nullopt;
}

// Entries read before a bad one stay in the output, so the caller must discard it on error. An
// absent list, a value that is not a list and an empty list all give kMissingCredentials.
std::optional<E> ReadCredentials(
    const base::DictValue& instructions,
    std::vector<std::pair<std::string, std::string>>* out) {
  const base::Value* value = base::DictFind(instructions, "credentials");
  const base::ListValue* list = value ? base::ValueGetIfList(*value) : nullptr;
  if (!list) return E::kMissingCredentials;
  for (const base::Value& element : *list) {
    const base::DictValue* credential = base::ValueGetIfDict(element);
    if (!credential) return E::kCredentialNotObject;
    const std::string* type = base::DictFindString(*credential, "type");
    if (!type || *type != "cookie") return E::kCredentialTypeNotCookie;
    const std::string* name = base::DictFindString(*credential, "name");
    if (!name || name->empty()) return E::kCredentialNameMissing;
    out->emplace_back(*name, StringOr(*credential, "attributes", ""));
  }
  if (out->empty()) return E::kMissingCredentials;
  return std::nullopt;
}

// Absent is fine; present, every element must be a string.
bool ReadStringList(const base::DictValue& dict, std::string_view key,
                    std::optional<std::vector<std::string>>* out) {
  // An absent key leaves the output unset, which a caller can tell apart from a present but empty
  // list.
  const base::Value* value = base::DictFind(dict, key);
  if (!value) return true;
  const base::ListValue* list = base::ValueGetIfList(*value);
  if (!list) return false;
  // Strings are gathered locally and moved out at the end, so a bad element leaves the output
  // untouched.
  std::vector<std::string> strings;
  for (const base::Value& element : *list) {
    const std::string* text = base::ValueGetIfString(element);
    if (!text) return false;
    strings.push_back(*text);
  }
  *out = std::move(strings);
  return true;
}

std::string SiteLabel(const url::CanonicalURL& url) {
  std::string domain = RegistryControlledDomains::GetDomainAndRegistry(
      url, RegistryControlledDomains::IncludePrivate);
  size_t dot = domain.find('.');
  return dot == std::string::npos ? std::string() : domain.substr(0, dot);
}

}  // namespace

std::variant<SessionParams, SessionError> ParseSessionInstructions(
    const url::CanonicalURL& fetch_url, const SigningKeyId& key_id,
    const std::optional<std::string>& expected_session_id,
    std::string_view body) {
  std::optional<base::DictValue> instructions = ReadObject(body);
  if (!instructions) return SessionError(E::kInvalidResponseBody);

  const std::string* id =
      base::DictFindString(*instructions, "session_identifier");
  if (!id || id->empty()) return SessionError(E::kMissingSessionIdentifier);
  // The identifier is compared before "continue" is read, so an answer naming another session
  // cannot end the expected one.
  if (expected_session_id && *id != *expected_session_id)
    return SessionError(E::kSessionIdMismatch);
  // Only a real false ends the session. A missing member or the string "false" yields no boolean,
  // which does not compare equal to false. The test precedes the scope and credentials checks, so
  // an ending answer may omit both.
  if (base::DictFindBool(*instructions, "continue") == false)
    return SessionError(E::kServerEndedSession);

  const base::DictValue* scope = base::DictFindDict(*instructions, "scope");
  if (!scope) return SessionError(E::kMissingScope);
  std::optional<bool> include_site = base::DictFindBool(*scope, "include_site");
  if (!include_site) return SessionError(E::kIncludeSiteMissing);

  SessionParams params;
  params.session_id = *id;
  params.fetch_url = fetch_url;
  params.key_identifier = key_id;
  params.scope.include_site = *include_site;
  params.scope.origin = StringOr(*scope, "origin", "");
  // A value that is not a list is ignored and leaves no rules, whereas one bad rule inside a list
  // rejects the whole body. Hosts and paths are not matched against the origin here.
  if (const base::Value* rules = base::DictFind(*scope, "scope_specification")) {
    if (const base::ListValue* list = base::ValueGetIfList(*rules)) {
      if (std::optional<E> error =
              ReadScopeSpecifications(*list, &params.scope.rules)) {
        return SessionError(*error);
      }
    }
  }
  params.refresh_url = StringOr(*instructions, "refresh_url", "");
  if (std::optional<E> error =
          ReadCredentials(*instructions, &params.credentials)) {
    return SessionError(*error);
  }
  // As with the scope rules, a value that is not a list is ignored, but an element that is not a
  // string is an error. The texts are kept as sent.
  if (const base::Value* initiators =
          base::DictFind(*instructions, "allowed_refresh_initiators")) {
    if (const base::ListValue* list = base::ValueGetIfList(*initiators)) {
      for (const base::Value& element : *list) {
        const std::string* text = base::ValueGetIfString(element);
        if (!text) return SessionError(E::kRefreshInitiatorNotString);
        params.allowed_refresh_initiators.push_back(*text);
      }
    }
  }
  return params;
}

// Members are optional and unknown ones are ignored, so "{}" is a valid document. A known member
// of the wrong type rejects all of it.
std::optional<WellKnownDocument> ParseWellKnownDocument(std::string_view body) {
  std::optional<base::DictValue> document = ReadObject(body);
  if (!document) return std::nullopt;
  WellKnownDocument result;
  if (!ReadStringList(*document, "registering_origins",
                      &result.registering_origins) ||
      !ReadStringList(*document, "relying_origins", &result.relying_origins)) {
    return std::nullopt;
  }
  if (const base::Value* provider = base::DictFind(*document, "provider_origin")) {
    const std::string* text = base::ValueGetIfString(*provider);
    if (!text) return std::nullopt;
    result.provider_origin = *text;
  }
  return result;
}

bool ListsOriginWithinLabelLimit(const std::vector<std::string>& origins,
                                 std::string_view origin) {
  std::set<std::string> labels;
  for (const std::string& entry : origins) {
    url::CanonicalURL url(entry);
    if (!url.is_valid()) continue;
    // Entries that are invalid or have no label are skipped before counting, so they neither use
    // up the limit nor match, even when equal to the origin.
    std::string label = SiteLabel(url);
    if (label.empty()) continue;
    if (!labels.contains(label)) {
      if (labels.size() >= kMaxSiteLabels) continue;
      labels.insert(label);
    }
    if (entry == origin) return true;
  }
  return false;
}

std::vector<ChallengeEntry> ParseChallengeHeader(
    const url::CanonicalURL& request_url, const HttpResponseHeaders* headers) {
  std::vector<ChallengeEntry> entries;
  if (!headers || !request_url.is_valid()) return entries;
  // Repeated headers are joined into one list before parsing, so a syntax error in one of them
  // discards the challenges of all.
  std::optional<std::string> value =
      headers->JoinedValue("Secure-Session-Challenge");
  if (!value) return entries;
  std::optional<StructuredList> list = ParseStructuredList(*value);
  if (!list) return entries;
  for (const StructuredMember& member : *list) {
    // Inner lists are passed over; for other members the single item is at the front.
    if (member.is_inner_list) continue;
    const ParameterizedItem& item = member.items.front();
    if (item.item.type != StructuredItem::Type::kString ||
        item.item.text.empty()) {
      continue;
    }
    ChallengeEntry entry;
    entry.challenge = item.item.text;
    bool usable = true;
    for (const auto& [key, parameter] : item.parameters) {
      if (key != "id") continue;
      // An id that is not a string drops the entire challenge rather than leaving it without a
      // session. An empty id is treated as no id, which keeps the promise that a present
      // session_id is never empty.
      if (parameter.type != StructuredItem::Type::kString) {
        usable = false;
        break;
      }
      entry.session_id = parameter.text.empty()
                             ? std::nullopt
                             : std::optional<std::string>(parameter.text);
    }
    if (usable) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace net::device_bound_sessions
