/*
 * Turns individual response headers into typed values. Most parsers hand the text to the
 * structured-field parser and then check the item types themselves, while X-Frame-Options and
 * Timing-Allow-Origin are split and compared by hand. Some take text the caller has already
 * extracted, others look the header up themselves. They keep no state between calls, but they
 * differ in how they treat bad input: some refuse the whole header, others skip the bad member, so
 * check each one before changing shared helpers.
 */
#include "services/network/public/cpp/small_header_parsers.h"

#include <algorithm>

#include "base/strings/string_util.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"
#include "net/http/no_vary_search_rule.h"
#include "net/http/structured_headers.h"
#include "services/network/public/cpp/ascii_compare.h"
#include "url/security_origin.h"

namespace network {
namespace {

using Type = net::StructuredItem::Type;

// Callers test this before they read items[0]; the size check makes that access valid.
bool IsSingleItem(const net::StructuredMember& member) {
  return !member.is_inner_list && member.items.size() == 1;
}

// Every member a single token (parameters allowed); nothing otherwise.
std::optional<net::StructuredList> ParseTokenList(std::string_view text) {
  // Lowercasing before parsing makes the language tags case-insensitive, and the results come out
  // in lower case: "EN, De" gives "en" and "de". It also lets a parameter key written as "D"
  // parse, since structured-field keys must be lower case.
  std::optional<net::StructuredList> list =
      net::ParseStructuredList(base::LowercaseAscii(text));
  if (!list) return std::nullopt;
  for (const net::StructuredMember& member : *list) {
    if (!IsSingleItem(member) || member.items[0].item.type != Type::kToken)
      return std::nullopt;
  }
  return list;
}

// True only for a lone "?1". A missing header becomes empty text, which is not a valid item, and
// "?1;x" fails because of its parameter.
bool ParseBareBooleanTrue(const net::HttpResponseHeaders& headers,
                          std::string_view name) {
  std::string value = headers.JoinedValue(name).value_or(std::string());
  std::optional<net::ParameterizedItem> item = net::ParseStructuredItem(value);
  return item && item->parameters.empty() && item->item.type == Type::kBoolean &&
         item->item.boolean;
}

}  // namespace

// Parameters are ignored here, unlike in ParseBareBooleanTrue, so "?1;x" still gives kTrue.
// Malformed text and items of other types count as if the header were absent.
OriginAgentClusterValue ParseOriginAgentCluster(std::string_view text) {
  std::optional<net::ParameterizedItem> item = net::ParseStructuredItem(text);
  if (!item || item->item.type != Type::kBoolean)
    return OriginAgentClusterValue::kAbsent;
  return item->item.boolean ? OriginAgentClusterValue::kTrue
                            : OriginAgentClusterValue::kFalse;
}

// Folds all values of the header into one. Repeats of the same value agree, so "DENY, deny" gives
// kDeny, while "deny, sameorigin" gives kConflict. An unknown value counts as kInvalid and
// conflicts with a known one. Without any value the result stays kNone.
XFrameOptionsValue ParseXFrameOptions(const net::HttpResponseHeaders& headers) {
  XFrameOptionsValue result = XFrameOptionsValue::kNone;
  size_t position = 0;
  bool first = true;
  while (std::optional<std::string_view> raw =
             headers.NextValue(&position, "x-frame-options")) {
    std::string_view value = base::TrimAsciiWhitespace(*raw, base::kTrimAll);
    XFrameOptionsValue current = XFrameOptionsValue::kInvalid;
    if (EqualsIgnoringAsciiCase(value, "deny")) {
      current = XFrameOptionsValue::kDeny;
    } else if (EqualsIgnoringAsciiCase(value, "sameorigin")) {
      current = XFrameOptionsValue::kSameOrigin;
    } else if (EqualsIgnoringAsciiCase(value, "allowall")) {
      current = XFrameOptionsValue::kAllowAll;
    }
    // The first value has nothing to agree with; compared with the initial kNone it would turn
    // into a conflict.
    if (first) {
      result = current;
      first = false;
    } else if (result != current) {
      // This is final: no single value maps to kConflict, so later values differ from it and set
      // it again.
      result = XFrameOptionsValue::kConflict;
    }
  }
  return result;
}

std::unique_ptr<TimingAllowOrigin> ParseTimingAllowOrigin(std::string_view text) {
  auto result = std::make_unique<TimingAllowOrigin>();
  if (text == "*") {
    result->value = TimingAllowOrigin::All();
    return result;
  }
  std::vector<std::string> origins;
  net::HttpText::ValuesCursor values(text, ',');
  while (values.GetNext()) {
    // A "*" anywhere in the list allows every origin and discards the names collected so far.
    if (values.value() == "*") {
      result->value = TimingAllowOrigin::All();
      return result;
    }
    origins.emplace_back(values.value());
  }
  result->value = std::move(origins);
  return result;
}

// A missing object allows nothing, whereas one that holds no vector means "*" and allows
// everything. An empty vector matches no origin.
bool TimingAllowOriginAllows(const TimingAllowOrigin* timing_allow_origin,
                             const url::SecurityOrigin& origin) {
  if (!timing_allow_origin) return false;
  const auto* origins =
      std::get_if<std::vector<std::string>>(&timing_allow_origin->value);
  if (!origins) return true;
  const std::string serialized = origin.Serialize();
  return std::find(origins->begin(), origins->end(), serialized) !=
         origins->end();
}

// Returns null when the header is absent or is not a valid structured list. Otherwise the result
// holds at least kDefault, even if no member is recognised.
std::unique_ptr<LoadingModeList> ParseLoadingModeList(
    const net::HttpResponseHeaders& headers) {
  std::optional<std::string> value = headers.JoinedValue("Supports-Loading-Mode");
  if (!value) return nullptr;
  std::optional<net::StructuredList> list = net::ParseStructuredList(*value);
  if (!list) return nullptr;
  static constexpr std::pair<std::string_view, LoadingMode> kModes[] = {
      {"default", LoadingMode::kDefault},
      {"uncredentialed-prefetch", LoadingMode::kUncredentialedPrefetch},
      {"uncredentialed-prerender", LoadingMode::kUncredentialedPrerender},
      {"credentialed-prerender", LoadingMode::kCredentialedPrerender},
      {"fenced-frame", LoadingMode::kFencedFrame},
      {"prerender-cross-origin-frames", LoadingMode::kPrerenderCrossOriginFrames},
  };
  auto result = std::make_unique<LoadingModeList>();
  result->modes.push_back(LoadingMode::kDefault);
  for (const net::StructuredMember& member : *list) {
    // A member that is an inner list, has parameters or is not a token is skipped without
    // affecting the others.
    if (!IsSingleItem(member) || !member.items[0].parameters.empty() ||
        member.items[0].item.type != Type::kToken) {
      continue;
    }
    for (const auto& [token, mode] : kModes) {
      // The text was not lowercased, so the match is case-sensitive, and an unknown token adds
      // nothing.
      if (member.items[0].item.text == token) result->modes.push_back(mode);
    }
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first. For "default,
  // fenced-frame, fenced-frame" four entries are collected and two remain. The result is in enum
  // order, not header order.
  std::sort(result->modes.begin(), result->modes.end());
  result->modes.erase(std::unique(result->modes.begin(), result->modes.end()),
                      result->modes.end());
  return result;
}

std::optional<std::vector<std::string>> ParseCookieIndices(
    const net::HttpResponseHeaders& headers) {
  std::optional<std::string> value = headers.JoinedValue("Cookie-Indices");
  if (!value) return std::nullopt;
  std::optional<net::StructuredList> list = net::ParseStructuredList(*value);
  if (!list) return std::nullopt;
  std::vector<std::string> names;
  for (const net::StructuredMember& member : *list) {
    // One member that is not a string refuses the whole header, so "a" in quotes followed by a
    // bare b gives nullopt.
    if (!IsSingleItem(member) || member.items[0].item.type != Type::kString)
      return std::nullopt;
    const std::string& name = member.items[0].item.text;
    // A string that contains one of HTTP's separator characters is dropped by itself, and the
    // names around it are kept.
    if (name.find_first_of("()<>@,;:\\/[]?={}\" \t") != std::string::npos)
      continue;
    names.push_back(name);
  }
  return names;
}

// Keeps header order and repeats, and drops parameters. One member that is not a token refuses the
// whole header.
std::optional<std::vector<std::string>> ParseContentLanguage(
    std::string_view text) {
  std::optional<net::StructuredList> list = ParseTokenList(text);
  if (!list) return std::nullopt;
  std::vector<std::string> languages;
  for (const net::StructuredMember& member : *list)
    languages.push_back(member.items[0].item.text);
  return languages;
}

// Puts the languages marked as default first and keeps header order within each group: "en, fr;d,
// de" gives fr, en, de.
std::optional<std::vector<std::string>> ParseAvailLanguage(std::string_view text) {
  std::optional<net::StructuredList> list = ParseTokenList(text);
  if (!list) return std::nullopt;
  std::vector<std::string> defaults;
  std::vector<std::string> others;
  for (const net::StructuredMember& member : *list) {
    const auto& parameters = member.items[0].parameters;
    // A bare "d" parses as boolean true. The member must have no other parameter; with a second
    // one it still counts, but as an ordinary language.
    bool is_default = parameters.size() == 1 && parameters[0].first == "d" &&
                      parameters[0].second.type == Type::kBoolean &&
                      parameters[0].second.boolean;
    (is_default ? defaults : others).push_back(member.items[0].item.text);
  }
  defaults.insert(defaults.end(), others.begin(), others.end());
  return defaults;
}

// Does not return null: the result holds either the converted rule or the parser's error as a
// number.
std::unique_ptr<NoVarySearchResult> ParseNoVarySearchField(
    const net::HttpResponseHeaders& headers) {
  auto result = std::make_unique<NoVarySearchResult>();
  net::NoVarySearchParseResult parsed = net::ParseNoVarySearch(headers);
  if (const auto* rule = std::get_if<net::NoVarySearchRule>(&parsed)) {
    NoVarySearch no_vary_search;
    std::vector<std::string> names(rule->listed_params.begin(),
                                   rule->listed_params.end());
    // The same list of names has opposite meanings: either these parameters are ignored and all
    // others matter, or only these matter. The alternative chosen in search_variance carries that
    // difference.
    if (rule->listed_are_ignored) {
      no_vary_search.search_variance = NoVarySearch::NoVaryParams{std::move(names)};
    } else {
      no_vary_search.search_variance = NoVarySearch::VaryParams{std::move(names)};
    }
    no_vary_search.vary_on_key_order = rule->key_order_significant;
    result->value = std::move(no_vary_search);
  } else {
    result->value =
        static_cast<int32_t>(std::get<net::NoVarySearchParseError>(parsed));
  }
  return result;
}

bool ParseObserveBrowsingTopics(const net::HttpResponseHeaders& headers) {
  return ParseBareBooleanTrue(headers, "Observe-Browsing-Topics");
}

bool ParseAllowCrossOriginEventReporting(
    const net::HttpResponseHeaders& headers) {
  return ParseBareBooleanTrue(headers, "Allow-Cross-Origin-Event-Reporting");
}

// Returns null only when the text is not a valid dictionary. Unknown keys are ignored, and a known
// key with a value of the wrong shape leaves its field at the default.
std::unique_ptr<PerformanceObserverConfig> ParsePerformanceObserver(
    std::string_view text) {
  std::optional<net::StructuredDictionary> dictionary =
      net::ParseStructuredDictionary(text);
  if (!dictionary) return nullptr;
  auto config = std::make_unique<PerformanceObserverConfig>();
  for (const auto& [key, member] : *dictionary) {
    if (key == "report-to") {
      if (IsSingleItem(member) && member.items[0].item.type == Type::kString)
        config->report_to = member.items[0].item.text;
    } else if (key == "entry-types") {
      if (!member.is_inner_list) continue;
      for (const net::ParameterizedItem& entry : member.items) {
        // Names may be strings or tokens, so (navigation "mark") gives both types. Names not
        // listed below are ignored.
        if (entry.item.type != Type::kString && entry.item.type != Type::kToken)
          continue;
        const std::string& name = entry.item.text;
        if (name == "navigation") {
          config->entry_types.insert(PerformanceEntryType::kNavigation);
        } else if (name == "mark") {
          config->entry_types.insert(PerformanceEntryType::kMark);
        } else if (name == "visibility-state") {
          config->entry_types.insert(PerformanceEntryType::kVisibilityState);
        }
      }
    } else if (key == "include-user-timing") {
      if (!member.is_inner_list) continue;
      std::vector<std::string> names;
      for (const net::ParameterizedItem& entry : member.items) {
        // Only strings count here; a token in this list is skipped, unlike in entry-types.
        if (entry.item.type == Type::kString) names.push_back(entry.item.text);
      }
      // Assigned even when no string was found, so an empty inner list still sets the field, while
      // a value that is not an inner list leaves it untouched.
      config->user_timing_names = std::move(names);
    } else if (key == "capture-early-failures") {
      // In a structured dictionary a key without a value is boolean true, so naming the key alone
      // turns this on and "=?0" turns it off.
      if (IsSingleItem(member) && member.items[0].item.type == Type::kBoolean)
        config->capture_early_failures = member.items[0].item.boolean;
    }
  }
  return config;
}

}  // namespace network
