// QueryParamIterator: walks the key=value pairs of a URL's query, items
// separated by "&".
//
//   for (QueryParamIterator it(url); !it.IsAtEnd(); it.Advance())
//     Use(it.GetKey(), it.GetUnescapedValue());

#ifndef NET_BASE_QUERY_PARAM_ITERATOR_H_
#define NET_BASE_QUERY_PARAM_ITERATOR_H_

#include <string>
#include <string_view>

#include "url/canonical_url.h"
#include "url/url_component.h"

namespace net {

class QueryParamIterator {
 public:
  // `url` must outlive the iterator. An invalid URL has no pairs.
  explicit QueryParamIterator(const url::CanonicalURL& url);
  QueryParamIterator(const QueryParamIterator&) = delete;
  QueryParamIterator& operator=(const QueryParamIterator&) = delete;
  ~QueryParamIterator();

  bool IsAtEnd() const { return at_end_; }
  void Advance();

  // Views into the URL's text; empty when absent.
  std::string_view GetKey() const;
  std::string_view GetValue() const;
  // The value with escapes (and "+" as space) decoded; computed once per
  // pair.
  const std::string& GetUnescapedValue();

 private:
  const url::CanonicalURL& url_;
  url::URLComponent query_;
  bool at_end_ = false;
  url::URLComponent key_;
  url::URLComponent value_;
  std::string unescaped_value_;
};

// The unescaped value of the first pair whose key is `key` (byte for byte).
[[nodiscard]] bool FindQueryValue(const url::CanonicalURL& url,
                                  std::string_view key, std::string* value);

}  // namespace net

#endif  // NET_BASE_QUERY_PARAM_ITERATOR_H_
