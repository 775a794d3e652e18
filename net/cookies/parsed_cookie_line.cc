#include "net/cookies/parsed_cookie_line.h"

#include <array>

#include "base/check.h"
#include "base/strings/string_util.h"

namespace net {

namespace {

constexpr std::array<std::string_view, 9> kAttributeNames = {
    "domain", "expires", "httponly", "max-age", "partitioned",
    "path", "priority", "samesite", "secure"};

bool IsAttributeName(std::string_view text) {
  std::string lower = base::LowercaseAscii(text);
  for (std::string_view name : kAttributeNames) {
    if (lower == name) return true;
  }
  return false;
}

size_t SkipSpaceOrTab(std::string_view line, size_t pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return pos;
}

std::string TrimmedEnd(std::string_view line, size_t start, size_t end) {
  while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return std::string(line.substr(start, end - start));
}

}  // namespace

ParsedCookieLine::ParsedCookieLine(std::string_view line,
                                   CookieInclusionVerdict* verdict) {
  CookieInclusionVerdict local;
  CookieInclusionVerdict& out = verdict ? *verdict : local;
  Parse(line, out);
  if (!IsValid()) {
    CHECK(!out.IsInclude()) << "a refused cookie line without a reason";
    return;
  }
  IndexAttributes();
}

void ParsedCookieLine::Parse(std::string_view line,
                             CookieInclusionVerdict& verdict) {
  using V = CookieInclusionVerdict;
  if (line.find_first_of(std::string_view("\0\n\r", 3)) !=
      std::string_view::npos) {
    verdict.AddExclusionReason(V::EXCLUDE_DISALLOWED_CHARACTER);
    return;
  }
  if (line.empty()) {
    verdict.AddExclusionReason(V::EXCLUDE_NO_COOKIE_CONTENT);
    return;
  }
  size_t pos = 0;
  for (size_t n = 0; pos < line.size(); ++n) {
    // The token runs to the first ";" or "=".
    size_t token_start = SkipSpaceOrTab(line, pos);
    if (token_start == line.size()) {
      if (n > 0) break;
      token_start = pos;
    }
    size_t terminator = line.find_first_of(";=", token_start);
    if (terminator == std::string_view::npos) terminator = line.size();
    std::string name;
    bool bare = false;
    if (terminator < line.size() && line[terminator] == '=') {
      name = TrimmedEnd(line, token_start, terminator);
      pos = terminator + 1;
    } else if (n == 0) {
      bare = true;  // The whole text up to ";" is the value.
      pos = token_start;
    } else {
      name = TrimmedEnd(line, token_start, terminator);
      pos = terminator;
    }
    size_t value_start = SkipSpaceOrTab(line, pos);
    size_t value_end = line.find(';', value_start);
    if (value_end == std::string_view::npos) value_end = line.size();
    std::string value = TrimmedEnd(line, value_start, value_end);
    pos = value_end;

    if (n > 0) {
      name = base::LowercaseAscii(name);
      if (!NameCharsAllowed(name) || !AttributeValueCharsAllowed(value)) {
        verdict.AddExclusionReason(V::EXCLUDE_DISALLOWED_CHARACTER);
        pairs_.clear();
        return;
      }
      if (!AttributeValueSizeAllowed(value)) {
        verdict.AddWarningReason(V::WARN_ATTRIBUTE_VALUE_EXCEEDS_MAX_SIZE);
      } else {
        pairs_.emplace_back(std::move(name), std::move(value));
      }
    } else {
      has_tab_ = name.find('\t') != std::string::npos ||
                 value.find('\t') != std::string::npos;
      if (!NameValuePairAllowed(name, value, &verdict)) {
        pairs_.clear();
        return;
      }
      if (name.empty()) {
        if (bare) {
          empty_name_shape_ = IsAttributeName(value)
                                  ? EmptyNameShape::kBareAttributeName
                                  : EmptyNameShape::kBareValue;
        } else {
          empty_name_shape_ = value.find('=') != std::string::npos
                                  ? EmptyNameShape::kEqualsAmbiguous
                                  : EmptyNameShape::kEqualsValue;
        }
      }
      pairs_.emplace_back(std::move(name), std::move(value));
    }
    if (pos < line.size() && line[pos] == ';') ++pos;
  }
}

void ParsedCookieLine::IndexAttributes() {
  struct Slot {
    std::string_view name;
    size_t ParsedCookieLine::*index;
  };
  const Slot slots[] = {
      {"path", &ParsedCookieLine::path_},
      {"domain", &ParsedCookieLine::domain_},
      {"expires", &ParsedCookieLine::expires_},
      {"max-age", &ParsedCookieLine::max_age_},
      {"secure", &ParsedCookieLine::secure_},
      {"httponly", &ParsedCookieLine::httponly_},
      {"samesite", &ParsedCookieLine::samesite_},
      {"priority", &ParsedCookieLine::priority_},
      {"partitioned", &ParsedCookieLine::partitioned_},
  };
  for (size_t i = 1; i < pairs_.size(); ++i) {
    for (const Slot& slot : slots) {
      if (pairs_[i].first == slot.name) this->*slot.index = i;
    }
  }
}

std::pair<SameSiteAttribute, SameSiteToken> ParsedCookieLine::SameSite()
    const {
  if (!HasSameSite())
    return {CookieSameSite::kUnspecified, SameSiteToken::kNoAttribute};
  return ParseSameSiteToken(pairs_[samesite_].second);
}

CookiePriorityLevel ParsedCookieLine::Priority() const {
  if (!HasPriority()) return CookiePriority::kMedium;
  return ParsePriority(pairs_[priority_].second);
}

bool ParsedCookieLine::ForEachAttribute(
    const std::function<bool(std::string_view, std::string_view)>& visitor)
    const {
  for (size_t i = 1; i < pairs_.size(); ++i) {
    if (!visitor(pairs_[i].first, pairs_[i].second)) return false;
  }
  return true;
}

}  // namespace net
