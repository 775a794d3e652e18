#include "net/base/query_param_iterator.h"

#include "base/strings/escape.h"
#include "url/url_parse.h"

namespace net {

namespace {

std::string_view ComponentText(const url::CanonicalURL& url,
                               const url::URLComponent& component) {
  if (component.len <= 0) return {};
  return std::string_view(url.spec()).substr(component.begin, component.len);
}

}  // namespace

QueryParamIterator::QueryParamIterator(const url::CanonicalURL& url)
    : url_(url), at_end_(!url.is_valid()) {
  if (at_end_) return;
  query_ = url.parsed().query;
  Advance();
}

QueryParamIterator::~QueryParamIterator() = default;

void QueryParamIterator::Advance() {
  key_.reset();
  value_.reset();
  unescaped_value_.clear();
  at_end_ = !url::ExtractQueryKeyValue(url_.spec().data(),
                                       static_cast<int32_t>(url_.spec().size()),
                                       &query_, &key_, &value_);
}

std::string_view QueryParamIterator::GetKey() const {
  return ComponentText(url_, key_);
}

std::string_view QueryParamIterator::GetValue() const {
  return ComponentText(url_, value_);
}

const std::string& QueryParamIterator::GetUnescapedValue() {
  const std::string_view value = GetValue();
  if (!value.empty() && unescaped_value_.empty()) {
    unescaped_value_ = base::UnescapeUrlComponent(
        value, base::UnescapeRules::Spaces | base::UnescapeRules::Slashes |
                   base::UnescapeRules::OtherSpecials |
                   base::UnescapeRules::PlusAsSpace);
  }
  return unescaped_value_;
}

bool FindQueryValue(const url::CanonicalURL& url, std::string_view key,
                    std::string* value) {
  for (QueryParamIterator it(url); !it.IsAtEnd(); it.Advance()) {
    if (it.GetKey() == key) {
      *value = it.GetUnescapedValue();
      return true;
    }
  }
  return false;
}

}  // namespace net
