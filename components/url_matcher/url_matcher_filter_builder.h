// URLMatcherFilterBuilder turns URL filter strings, the pattern syntax of
// URL allow and block lists, into condition sets of a URLMatcher:
//
//   "example.com"          any scheme, example.com and its subdomains
//   ".example.com"         example.com only
//   "https://example.com"  only https
//   "example.com:8080/a"   that port, paths starting with "/a"
//   "example.com?a=1&b=*"  in an allow filter: every "a" is 1, some "b" exists
//   "*"                    everything
//   "ftp://*"              every ftp URL
//   "file:///tmp"          files under /tmp
//   "data:text/plain"      data URLs starting with that content
//
// Hosts are compared in canonical form ("EXAMPLE.com", "bücher.de" and
// "0x7f.0.0.1" match the URLs' canonical hosts). Each valid filter becomes
// one condition set with its own id; an invalid one is logged and skipped.

#ifndef COMPONENTS_URL_MATCHER_URL_MATCHER_FILTER_BUILDER_H_
#define COMPONENTS_URL_MATCHER_URL_MATCHER_FILTER_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "components/url_matcher/url_matcher.h"
#include "components/url_matcher/url_matcher_condition_set.h"

namespace url_matcher {

class URLMatcherFilterBuilder {
 public:
  // What one filter stands for.
  struct FilterComponents {
    std::string scheme;  // Empty: any scheme.
    std::string host;    // Empty: any host.
    uint16_t port = 0;   // 0: any port.
    std::string path;    // Empty: any path.
    std::string query;   // Empty: no query condition.
    int32_t number_of_key_value_pairs = 0;
    bool match_subdomains = true;
    bool allow = true;
  };

  URLMatcherFilterBuilder() = delete;

  // Adds one condition set per valid filter among the first `limit` of
  // `patterns` to `matcher`, numbering them from `*id` + 1 on (`*id` ends at
  // the last id given). Invalid filters are logged and take no id. With
  // `filters`, each set's components are stored under its id.
  static void AddFilters(
      URLMatcher* matcher,
      bool allow,
      URLMatcherConditionSet::ID* id,
      const std::vector<std::string>& patterns,
      std::map<URLMatcherConditionSet::ID, FilterComponents>* filters,
      size_t limit);
  // AddFilters of allow filters, numbered from 1, without components.
  static void AddAllowFilters(URLMatcher* matcher,
                              const std::vector<std::string>& patterns,
                              size_t limit);

  // Splits a filter; false for an invalid one (no host where one is needed,
  // a port outside 1-65535, a "file" filter that names no local path).
  [[nodiscard]] static bool FilterToComponents(std::string_view filter,
                                 std::string* scheme,
                                 std::string* host,
                                 bool* match_subdomains,
                                 uint16_t* port,
                                 std::string* path,
                                 std::string* query);

  // The condition set of one filter's components. Query elements of allow
  // filters must hold in every element with their key, those of block
  // filters in some element; a trailing "*" makes a value (or, for a bare
  // key, the key) a prefix.
  static URLMatcherConditionSet::Ref CreateConditionSet(
      URLMatcher* matcher,
      URLMatcherConditionSet::ID id,
      const std::string& scheme,
      const std::string& host,
      bool match_subdomains,
      uint16_t port,
      const std::string& path,
      const std::string& query,
      bool allow);
};

}  // namespace url_matcher

#endif  // COMPONENTS_URL_MATCHER_URL_MATCHER_FILTER_BUILDER_H_
