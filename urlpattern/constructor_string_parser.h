// Splits a URL-shaped pattern string ("wss://*.h.test/books/:id?q#f") into
// the pattern texts of the eight URL components without interpreting the
// pattern syntax inside them: brace groups are skipped whole, and the
// separators count only as plain characters.

#ifndef URLPATTERN_CONSTRUCTOR_STRING_PARSER_H_
#define URLPATTERN_CONSTRUCTOR_STRING_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "urlpattern/tokenize.h"

namespace urlpattern {

class ConstructorStringParser {
 public:
  // Answers whether a protocol pattern denotes a special scheme.
  using ProtocolCheck =
      absl::FunctionRef<absl::StatusOr<bool>(std::string_view)>;

  // `input` must outlive the parser and the views it returns.
  explicit ConstructorStringParser(std::string_view input);

  ConstructorStringParser(const ConstructorStringParser&) = delete;
  ConstructorStringParser& operator=(const ConstructorStringParser&) = delete;

  // Runs the split once. The only failure is an error of `protocol_check`,
  // returned unchanged; the results are then incomplete.
  [[nodiscard]] absl::Status Parse(ProtocolCheck protocol_check);

  // The component texts: views into the input (a pathname filled in for a
  // skipped special-scheme path is a static "/"). Absent when the pattern
  // does not mention the component.
  std::optional<std::string_view> protocol() const { return protocol_; }
  std::optional<std::string_view> username() const { return username_; }
  std::optional<std::string_view> password() const { return password_; }
  std::optional<std::string_view> hostname() const { return hostname_; }
  std::optional<std::string_view> port() const { return port_; }
  std::optional<std::string_view> pathname() const { return pathname_; }
  std::optional<std::string_view> search() const { return search_; }
  std::optional<std::string_view> hash() const { return hash_; }

 private:
  enum class StateType {
    kInit = 0,
    kProtocol = 1,
    kAuthority = 2,
    kUsername = 3,
    kPassword = 4,
    kHostname = 5,
    kPort = 6,
    kPathname = 7,
    kSearch = 8,
    kHash = 9,
    kDone = 10,
  };

  // One step of the state machine on the current token. False when the
  // protocol check failed (the status is then in `status`).
  [[nodiscard]] bool StateStep(ProtocolCheck protocol_check,
                               absl::Status* status);

  // The token at `index`, or the last token when `index` is past the end.
  const Token& SafeToken(size_t index) const;
  bool IsLiteralChar(size_t index, std::string_view c) const;
  bool IsCurrentLiteral(std::string_view c) const {
    return IsLiteralChar(token_index_, c);
  }
  bool StartsHash() const;
  bool StartsSearch() const;

  void Restart();
  std::string_view CurrentComponentText() const;
  void SwitchState(StateType new_state, size_t skip);
  // The result slot of a component state, or null for the others.
  std::optional<std::string_view>* ResultFor(StateType state);

  const std::string_view input_;
  std::vector<Token> tokens_;

  std::optional<std::string_view> protocol_;
  std::optional<std::string_view> username_;
  std::optional<std::string_view> password_;
  std::optional<std::string_view> hostname_;
  std::optional<std::string_view> port_;
  std::optional<std::string_view> pathname_;
  std::optional<std::string_view> search_;
  std::optional<std::string_view> hash_;

  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  int32_t group_depth_ = 0;
  int32_t hostname_bracket_depth_ = 0;
  bool protocol_is_special_ = false;
  StateType state_ = StateType::kInit;
};

}  // namespace urlpattern

#endif  // URLPATTERN_CONSTRUCTOR_STRING_PARSER_H_
