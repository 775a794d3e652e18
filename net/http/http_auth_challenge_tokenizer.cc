#include "net/http/http_auth_challenge_tokenizer.h"

#include "base/strings/string_util.h"

namespace net {

AuthChallengeTokenizer::AuthChallengeTokenizer(std::string_view challenge)
    : challenge_(challenge) {
  const size_t begin = challenge.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return;
  const size_t end = std::min(challenge.find_first_of(" \t", begin),
                              challenge.size());
  scheme_ = base::LowercaseAscii(challenge.substr(begin, end - begin));
  params_ = HttpText::TrimSpaceAndTabs(challenge.substr(end));
}

HttpText::PairCursor AuthChallengeTokenizer::ParamPairs() const {
  return HttpText::PairCursor(params_, ',', /*values_optional=*/false,
                              /*strict_quotes=*/false);
}

std::string_view AuthChallengeTokenizer::Base64Param() const {
  std::string_view param = params_;
  while (param.size() % 4 != 0 && !param.empty() && param.back() == '=')
    param.remove_suffix(1);
  return param;
}

}  // namespace net
