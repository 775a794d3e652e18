/*
 * Turns the "link" response header into a list of LinkHeader objects. ParseLinkHeaders joins the
 * header's values, cuts the text into pieces at top-level commas, reads each piece into a URL and
 * an attribute map, then applies the attributes one by one to a new object. A piece that fails at
 * some step is skipped without affecting its neighbours. The pieces are views, so the joined
 * string has to outlive the loop over them.
 */
#include "services/network/public/cpp/link_header.h"

#include "base/strings/string_util.h"
#include "net/base/mime_util.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace network {
namespace {

std::string_view TrimSpaceTab(std::string_view text) {
  return base::TrimChars(text, " \t", base::kTrimAll);
}

bool IsLinkParamName(std::string_view name) {
  return net::HttpText::IsParamName(name);
}

enum class AttributeResult { kOk, kIgnored, kFailed };

// Writes one attribute into `link`. `name` must already be lower case, because the comparisons are
// exact. kFailed makes the caller drop the whole link, while kIgnored and kOk both let it go on.
AttributeResult ApplyAttribute(const std::string& name,
                               const std::optional<std::string>& raw_value,
                               bool* has_rel, LinkHeader* link) {
  std::optional<std::string> value;
  if (raw_value) value = base::LowercaseAscii(*raw_value);
  if (name == "rel") {
    // A separate flag records that "rel" was seen, since the field's default, kDnsPrefetch, is
    // also a real value and can't stand for "unset".
    if (*has_rel) return AttributeResult::kIgnored;
    if (!value) return AttributeResult::kFailed;
    if (*value == "dns-prefetch") {
      link->rel = LinkHeader::Rel::kDnsPrefetch;
    } else if (*value == "preconnect") {
      link->rel = LinkHeader::Rel::kPreconnect;
    } else if (*value == "preload") {
      link->rel = LinkHeader::Rel::kPreload;
    } else if (*value == "modulepreload") {
      link->rel = LinkHeader::Rel::kModulePreload;
    } else {
      return AttributeResult::kFailed;
    }
    *has_rel = true;
    return AttributeResult::kOk;
  }
  if (name == "as") {
    if (link->as != LinkHeader::As::kUnspecified) return AttributeResult::kIgnored;
    if (!value) return AttributeResult::kFailed;
    if (*value == "font") {
      link->as = LinkHeader::As::kFont;
    } else if (*value == "image") {
      link->as = LinkHeader::As::kImage;
    } else if (*value == "script") {
      link->as = LinkHeader::As::kScript;
    } else if (*value == "style") {
      link->as = LinkHeader::As::kStyle;
    } else if (*value == "fetch") {
      link->as = LinkHeader::As::kFetch;
    } else {
      return AttributeResult::kFailed;
    }
    return AttributeResult::kOk;
  }
  if (name == "type") {
    if (link->mime_type) return AttributeResult::kIgnored;
    if (!raw_value) return AttributeResult::kFailed;
    std::string top_level;
    // The type is checked and stored from the raw value, so its letter case survives, unlike the
    // keywords compared in lower case.
    if (!net::ParseMimeTypeWithoutParameter(*raw_value, &top_level, nullptr) ||
        !net::IsValidTopLevelMimeType(top_level)) {
      return AttributeResult::kFailed;
    }
    link->mime_type = *raw_value;
    return AttributeResult::kOk;
  }
  if (name == "crossorigin") {
    if (link->cross_origin != LinkHeader::CrossOrigin::kUnspecified)
      return AttributeResult::kIgnored;
    // A bare "crossorigin" means anonymous, but "crossorigin=" carries an empty string, matches
    // neither keyword and fails the link.
    if (!value || *value == "anonymous") {
      link->cross_origin = LinkHeader::CrossOrigin::kAnonymous;
    } else if (*value == "use-credentials") {
      link->cross_origin = LinkHeader::CrossOrigin::kUseCredentials;
    } else {
      return AttributeResult::kFailed;
    }
    return AttributeResult::kOk;
  }
  if (name == "fetchpriority") {
    if (link->fetch_priority != LinkHeader::FetchPriority::kAuto || !value)
      return AttributeResult::kIgnored;
    // An unknown priority is tolerated, unlike an unknown "as" or "rel": "urgent" leaves kAuto in
    // place and the link is kept.
    if (*value == "high") {
      link->fetch_priority = LinkHeader::FetchPriority::kHigh;
    } else if (*value == "low") {
      link->fetch_priority = LinkHeader::FetchPriority::kLow;
    }
    return AttributeResult::kOk;
  }
  return AttributeResult::kFailed;
}

}  // namespace

std::vector<std::string_view> SplitLinkHeaderValues(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t position = 0;
  while (position < text.size()) {
    // Steps over the comma that ended the previous piece. For ",," the next piece is then empty
    // and gets dropped below, yet the position still advances, so the loop ends.
    if (text[position] == ',') ++position;
    size_t start = position;
    while (position < text.size() && text[position] != ',') {
      char c = text[position];
      if (c == '"') {
        ++position;
        while (position < text.size() && text[position] != '"') {
          // A backslash takes the following character with it, so an escaped quote doesn't close
          // the string. The bounds check covers a backslash that is the last character.
          if (text[position] == '\\') ++position;
          if (position < text.size()) ++position;
        }
        if (position < text.size()) ++position;
      } else if (c == '<') {
        size_t close = text.find('>', position + 1);
        // An unclosed "<" swallows the rest of the text, commas included; ParseLinkHeaderValue
        // then refuses that piece.
        position = close == std::string_view::npos ? text.size() : close + 1;
      } else {
        ++position;
      }
    }
    std::string_view piece = TrimSpaceTab(text.substr(start, position - start));
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

std::optional<std::string> ParseLinkHeaderValue(std::string_view piece,
                                                LinkAttributeMap* attributes) {
  if (piece.empty() || piece.front() != '<') return std::nullopt;
  size_t close = piece.find('>');
  if (close == std::string_view::npos) return std::nullopt;
  // For "<a.css>" `close` is 6, so five characters from index 1 give "a.css". "<>" gives an empty
  // string, which still counts as a result.
  std::string url_text(TrimSpaceTab(piece.substr(1, close - 1)));
  std::string_view rest = TrimSpaceTab(piece.substr(close + 1));
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  // ";"-separated "name[=value]" pairs; quoted values are unquoted
  // strictly, and a bad pair (no name, a broken quoted value) is no link.
  net::HttpText::NameValueCursor pairs(rest, ';', /*values_optional=*/true,
                                       /*strict_quotes=*/true);
  while (pairs.GetNext()) {
    if (!IsLinkParamName(pairs.name())) return std::nullopt;
    // Keeps "name" (no value) apart from "name=" (empty value); ApplyAttribute treats the two
    // differently.
    std::optional<std::string> value;
    if (pairs.has_value()) value = std::string(pairs.value());
    // try_emplace leaves an existing key alone, so a later duplicate is discarded before its value
    // is ever checked.
    attributes->try_emplace(base::LowercaseAscii(pairs.name()),
                            std::move(value));
  }
  // The loop also stops on a malformed pair, so this check is needed after it. `attributes` may by
  // then hold the pairs read before the bad one.
  if (!pairs.valid()) return std::nullopt;
  return url_text;
}

std::vector<std::unique_ptr<LinkHeader>> ParseLinkHeaders(
    const net::HttpResponseHeaders& headers, const url::CanonicalURL& base_url) {
  std::vector<std::unique_ptr<LinkHeader>> links;
  std::string value = headers.JoinedValue("link").value_or(std::string());
  for (std::string_view piece : SplitLinkHeaderValues(value)) {
    LinkAttributeMap attributes;
    std::optional<std::string> url_text = ParseLinkHeaderValue(piece, &attributes);
    if (!url_text) continue;
    auto link = std::make_unique<LinkHeader>();
    link->href = base_url.ResolveRelative(*url_text);
    if (!link->href.is_valid()) continue;
    bool has_rel = false;
    bool failed = false;
    // The map's order is unspecified, which does no harm because each name writes only its own
    // field. That is also why "rel" is tested after the loop and not first.
    for (const auto& [name, attribute] : attributes) {
      if (ApplyAttribute(name, attribute, &has_rel, link.get()) ==
          AttributeResult::kFailed) {
        failed = true;
        break;
      }
    }
    if (!failed && has_rel) links.push_back(std::move(link));
  }
  return links;
}

}  // namespace network
