// ParsedCookieLine: one "Set-Cookie" line split into the cookie's own name
// and value and its attributes (names lower-cased), with the position of
// each known attribute. A later repetition of an attribute wins.

#ifndef NET_COOKIES_PARSED_COOKIE_LINE_H_
#define NET_COOKIES_PARSED_COOKIE_LINE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_rules.h"

namespace net {

// How a nameless cookie was written.
enum class EmptyNameShape : int32_t {
  kBareValue = 0,           // "v"
  kBareAttributeName = 1,   // "secure": a value that reads like an attribute
  kEqualsValue = 2,         // "=v"
  kEqualsAmbiguous = 3,     // "=a=b": would read back as a named cookie
};

class ParsedCookieLine {
 public:
  using Pair = std::pair<std::string, std::string>;

  // A refused line holds no pair and leaves its reason in `verdict`.
  explicit ParsedCookieLine(std::string_view line,
                            CookieInclusionVerdict* verdict = nullptr);

  bool IsValid() const { return !pairs_.empty(); }
  const std::vector<Pair>& pairs() const { return pairs_; }
  const std::string& Name() const { return pairs_[0].first; }
  const std::string& Value() const { return pairs_[0].second; }

  bool HasPath() const { return path_ != 0; }
  bool HasDomain() const { return domain_ != 0; }
  bool HasExpires() const { return expires_ != 0; }
  bool HasMaxAge() const { return max_age_ != 0; }
  bool IsSecure() const { return secure_ != 0; }
  bool IsHttpOnly() const { return httponly_ != 0; }
  bool HasSameSite() const { return samesite_ != 0; }
  bool HasPriority() const { return priority_ != 0; }
  bool IsPartitioned() const { return partitioned_ != 0; }

  // Empty for an absent attribute.
  std::string_view Path() const { return ValueAt(path_); }
  std::string_view Domain() const { return ValueAt(domain_); }
  std::string_view Expires() const { return ValueAt(expires_); }
  std::string_view MaxAge() const { return ValueAt(max_age_); }

  // (unspecified, no attribute) without a SameSite attribute.
  std::pair<SameSiteAttribute, SameSiteToken> SameSite() const;
  // Medium without a Priority attribute.
  CookiePriorityLevel Priority() const;

  bool has_tab() const { return has_tab_; }
  // Present only for a nameless cookie.
  std::optional<EmptyNameShape> empty_name_shape() const {
    return empty_name_shape_;
  }

  // Visits each attribute in order; stops at the first false answer and
  // says whether every attribute was visited.
  bool ForEachAttribute(
      const std::function<bool(std::string_view name, std::string_view value)>&
          visitor) const;

 private:
  void Parse(std::string_view line, CookieInclusionVerdict& verdict);
  void IndexAttributes();
  std::string_view ValueAt(size_t index) const {
    return index == 0 ? std::string_view() : pairs_[index].second;
  }

  std::vector<Pair> pairs_;
  size_t path_ = 0;
  size_t domain_ = 0;
  size_t expires_ = 0;
  size_t max_age_ = 0;
  size_t secure_ = 0;
  size_t httponly_ = 0;
  size_t samesite_ = 0;
  size_t priority_ = 0;
  size_t partitioned_ = 0;
  bool has_tab_ = false;
  std::optional<EmptyNameShape> empty_name_shape_;
};

}  // namespace net

#endif  // NET_COOKIES_PARSED_COOKIE_LINE_H_
