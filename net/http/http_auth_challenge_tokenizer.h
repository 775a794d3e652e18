// AuthChallengeTokenizer: one authentication challenge split into its
// lower-cased scheme and its parameter text. Views point into the challenge
// text, which must outlive the tokenizer.

#ifndef NET_HTTP_HTTP_AUTH_CHALLENGE_TOKENIZER_H_
#define NET_HTTP_HTTP_AUTH_CHALLENGE_TOKENIZER_H_

#include <string>
#include <string_view>

#include "net/http/http_util.h"

namespace net {

class AuthChallengeTokenizer {
 public:
  explicit AuthChallengeTokenizer(std::string_view challenge);

  std::string_view challenge_text() const { return challenge_; }
  // The first token, lower-cased; empty when the text holds none.
  const std::string& Scheme() const { return scheme_; }
  // The text after the scheme, trimmed of spaces and tabs.
  std::string_view Params() const { return params_; }
  // The parameters as comma-separated "name=value" items.
  HttpText::PairCursor ParamPairs() const;
  // The parameter text as one base64 token: "=" padding beyond a multiple
  // of four characters is dropped.
  std::string_view Base64Param() const;

 private:
  std::string_view challenge_;
  std::string scheme_;
  std::string_view params_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_CHALLENGE_TOKENIZER_H_
