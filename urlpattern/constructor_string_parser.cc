/*
 * Cuts the input into component texts by walking its tokens with a state machine. Parse drives the
 * loop and passes over brace groups, StateStep decides on the current token, and SwitchState
 * stores the finished component and opens the next. In kInit and kAuthority the component is known
 * only at a later separator or the end, so Restart rewinds to component_start_ and the same tokens
 * are read again in the state found. Restart and SwitchState place token_index_ themselves and
 * therefore set token_increment_ to 0.
 */
#include "urlpattern/constructor_string_parser.h"

#include <utility>

#include "base/check.h"

namespace urlpattern {

ConstructorStringParser::ConstructorStringParser(std::string_view input)
    : input_(input) {}

absl::Status ConstructorStringParser::Parse(ProtocolCheck protocol_check) {
  absl::StatusOr<std::vector<Token>> tokens =
      Tokenize(input_, TokenizePolicy::kLenient);
  CHECK(tokens.ok()) << "lenient tokenizing cannot fail";
  tokens_ = std::move(*tokens);

  while (token_index_ < tokens_.size()) {
    // Reset in each round, since Restart and SwitchState leave 0 behind and the loop would then
    // stay on one token.
    token_increment_ = 1;
    const Token& token = tokens_[token_index_];

    if (token.type == TokenType::kEndOfPattern) {
      if (state_ == StateType::kInit) {
        // No protocol: the pattern is relative and starts with a pathname,
        // a search or a hash.
        Restart();
        if (StartsHash())
          SwitchState(StateType::kHash, 1);
        else if (StartsSearch())
          SwitchState(StateType::kSearch, 1);
        else
          SwitchState(StateType::kPathname, 0);
        token_index_ += token_increment_;
        continue;
      }
      if (state_ == StateType::kAuthority) {
        // No "@" was seen: what was read is the hostname.
        Restart();
        // Set directly, not through SwitchState, so component_start_ stays put and nothing is
        // stored; the next rounds read the same tokens as a hostname.
        state_ = StateType::kHostname;
        token_index_ += token_increment_;
        continue;
      }
      SwitchState(StateType::kDone, 0);
      break;
    }

    if (token.type == TokenType::kOpenBrace) {
      ++group_depth_;
      token_index_ += token_increment_;
      continue;
    }
    if (group_depth_ > 0) {
      if (token.type != TokenType::kCloseBrace) {
        token_index_ += token_increment_;
        continue;
      }
      --group_depth_;
    }

    absl::Status status;
    if (!StateStep(protocol_check, &status))
      return status;
    token_index_ += token_increment_;
  }

  if (hostname_ && !port_)
    port_ = std::string_view();
  return absl::OkStatus();
}

bool ConstructorStringParser::StateStep(ProtocolCheck protocol_check,
                                        absl::Status* status) {
  switch (state_) {
    case StateType::kInit:
      if (IsCurrentLiteral(":")) {
        // The first plain colon ends a protocol: read it again as one.
        Restart();
        state_ = StateType::kProtocol;
      }
      break;
    case StateType::kProtocol:
      if (IsCurrentLiteral(":")) {
        absl::StatusOr<bool> special = protocol_check(CurrentComponentText());
        if (!special.ok()) {
          *status = special.status();
          return false;
        }
        protocol_is_special_ = *special;
        if (IsLiteralChar(token_index_ + 1, "/") &&
            IsLiteralChar(token_index_ + 2, "/")) {
          SwitchState(StateType::kAuthority, 3);
        } else if (protocol_is_special_) {
          SwitchState(StateType::kAuthority, 1);
        } else {
          SwitchState(StateType::kPathname, 1);
        }
      }
      break;
    case StateType::kAuthority:
      // A colon decides nothing here, because only a later "@" tells whether it precedes a
      // password, as in "user:1234@h", or a port, as in "h:8080/".
      if (IsCurrentLiteral("@")) {
        Restart();
        state_ = StateType::kUsername;
      } else if (IsCurrentLiteral("/") || StartsSearch() || StartsHash()) {
        Restart();
        state_ = StateType::kHostname;
      }
      break;
    case StateType::kUsername:
      if (IsCurrentLiteral(":"))
        SwitchState(StateType::kPassword, 1);
      else if (IsCurrentLiteral("@"))
        SwitchState(StateType::kHostname, 1);
      break;
    case StateType::kPassword:
      if (IsCurrentLiteral("@"))
        SwitchState(StateType::kHostname, 1);
      break;
    case StateType::kHostname:
      // Colons inside brackets belong to an IPv6 address: in "[::1]:80" only the last colon, at
      // depth 0, starts the port.
      if (IsCurrentLiteral("[")) {
        ++hostname_bracket_depth_;
      } else if (IsCurrentLiteral("]")) {
        --hostname_bracket_depth_;
      } else if (IsCurrentLiteral(":") && hostname_bracket_depth_ == 0) {
        SwitchState(StateType::kPort, 1);
      } else if (IsCurrentLiteral("/")) {
        // Skips no token because the slash is part of the pathname, whereas ":", "?" and "#" are
        // dropped by skipping 1.
        SwitchState(StateType::kPathname, 0);
      } else if (StartsSearch()) {
        SwitchState(StateType::kSearch, 1);
      } else if (StartsHash()) {
        SwitchState(StateType::kHash, 1);
      }
      break;
    case StateType::kPort:
      if (IsCurrentLiteral("/"))
        SwitchState(StateType::kPathname, 0);
      else if (StartsSearch())
        SwitchState(StateType::kSearch, 1);
      else if (StartsHash())
        SwitchState(StateType::kHash, 1);
      break;
    case StateType::kPathname:
      if (StartsSearch())
        SwitchState(StateType::kSearch, 1);
      else if (StartsHash())
        SwitchState(StateType::kHash, 1);
      break;
    case StateType::kSearch:
      if (StartsHash())
        SwitchState(StateType::kHash, 1);
      break;
    case StateType::kHash:
    case StateType::kDone:
      break;
  }
  return true;
}

const Token& ConstructorStringParser::SafeToken(size_t index) const {
  return index < tokens_.size() ? tokens_[index] : tokens_.back();
}

// The type matters as well as the value: the colon of a named group such as ":id" lies in a token
// of another type and so separates nothing.
bool ConstructorStringParser::IsLiteralChar(size_t index,
                                            std::string_view c) const {
  const Token& token = SafeToken(index);
  return (token.type == TokenType::kCharacter ||
          token.type == TokenType::kEscapedCharacter ||
          token.type == TokenType::kInvalidCharacter) &&
         token.value == c;
}

bool ConstructorStringParser::StartsHash() const {
  return IsCurrentLiteral("#");
}

bool ConstructorStringParser::StartsSearch() const {
  if (IsCurrentLiteral("?"))
    return true;
  // Compares the value only, as a "?" modifier is not a character token. In "/:id?" it follows a
  // named group and stays in the pathname; in "/a?b" it follows "a" and starts the search.
  if (SafeToken(token_index_).value != "?")
    return false;
  // A "?" modifier counts only when nothing before it can take a modifier.
  // Before the first token stands the last one, the end token.
  const Token& previous =
      SafeToken(token_index_ == 0 ? tokens_.size() : token_index_ - 1);
  return previous.type != TokenType::kCloseBrace &&
         previous.type != TokenType::kRegexGroup &&
         previous.type != TokenType::kNamedGroup &&
         previous.type != TokenType::kAsterisk;
}

// Callers must also change state_, or the same tokens would be read the same way without end.
void ConstructorStringParser::Restart() {
  token_index_ = component_start_;
  token_increment_ = 0;
}

// Runs from the offset of the component's first token up to, but not including, the current token.
// The text is cut from the raw input, so escapes inside it are kept.
std::string_view ConstructorStringParser::CurrentComponentText() const {
  const size_t begin = SafeToken(component_start_).index;
  const size_t end = SafeToken(token_index_).index;
  return input_.substr(begin, end - begin);
}

std::optional<std::string_view>* ConstructorStringParser::ResultFor(
    StateType state) {
  switch (state) {
    case StateType::kProtocol:
      return &protocol_;
    case StateType::kUsername:
      return &username_;
    case StateType::kPassword:
      return &password_;
    case StateType::kHostname:
      return &hostname_;
    case StateType::kPort:
      return &port_;
    case StateType::kPathname:
      return &pathname_;
    case StateType::kSearch:
      return &search_;
    case StateType::kHash:
      return &hash_;
    case StateType::kInit:
    case StateType::kAuthority:
    case StateType::kDone:
      break;
  }
  return nullptr;
}

void ConstructorStringParser::SwitchState(StateType new_state, size_t skip) {
  // Must come before state_ and component_start_ change, since they tell where the finished text
  // goes and where it begins.
  if (std::optional<std::string_view>* result = ResultFor(state_))
    *result = CurrentComponentText();

  // Leaving kInit fills in nothing, so "?q" has no hostname; reaching the end leaves later
  // components absent.
  if (state_ != StateType::kInit && new_state != StateType::kDone) {
    // Components jumped over are present and empty, so that they match only
    // the empty text (a special scheme's path is at least "/").
    const auto skips = [&](StateType component) {
      return state_ < component && new_state > component;
    };
    if (skips(StateType::kHostname) && !hostname_)
      hostname_ = std::string_view();
    if (skips(StateType::kPort) && !port_)
      port_ = std::string_view();
    if (skips(StateType::kPathname) && !pathname_)
      pathname_ =
          protocol_is_special_ ? std::string_view("/") : std::string_view();
    if (skips(StateType::kSearch) && !search_)
      search_ = std::string_view();
  }

  state_ = new_state;
  token_index_ += skip;
  component_start_ = token_index_;
  token_increment_ = 0;
}

}  // namespace urlpattern
