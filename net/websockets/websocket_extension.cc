/*
 * Parses the text of an extension list into records and renders a record back as text. Parse makes
 * one Reader over the whole value and passes it by reference to ParseExtension, which moves the
 * shared position past one extension at a time, while Parse takes the commas between them. A
 * grammar error travels up as an empty optional and makes Parse drop what it has gathered.
 */
#include "net/websockets/websocket_extension.h"

#include <cstring>
#include <optional>

namespace net {

namespace {

bool IsTokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the terminator of its string, so NUL has to be ruled out first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A cursor over the header value.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }

  void SkipSpaces() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  bool Consume(char c) {
    SkipSpaces();
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  std::optional<std::string> Token() {
    SkipSpaces();
    size_t start = pos_;
    while (!AtEnd() && IsTokenChar(text_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }

  // A quoted string whose unescaped contents form a token.
  std::optional<std::string> QuotedToken() {
    SkipSpaces();
    if (AtEnd() || text_[pos_] != '"') return std::nullopt;
    ++pos_;
    std::string contents;
    while (!AtEnd() && text_[pos_] != '"') {
      if (text_[pos_] == '\\') {
        ++pos_;
        if (AtEnd()) return std::nullopt;
      }
      // Also applies to an escaped character, so an escape cannot bring in a quote or a space: x\y
      // gives xy, but \" fails.
      if (!IsTokenChar(text_[pos_])) return std::nullopt;
      contents += text_[pos_++];
    }
    if (AtEnd() || contents.empty()) return std::nullopt;
    ++pos_;  // The closing quote.
    return contents;
  }

  char Peek() {
    SkipSpaces();
    return AtEnd() ? '\0' : text_[pos_];
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<WebSocketExtension> ParseExtension(Reader& reader) {
  std::optional<std::string> name = reader.Token();
  if (!name) return std::nullopt;
  WebSocketExtension extension;
  extension.name = std::move(*name);
  while (reader.Consume(';')) {
    std::optional<std::string> param = reader.Token();
    if (!param) return std::nullopt;
    // Neither Token nor QuotedToken returns an empty string, so an empty value here can only mean
    // that there was no equals sign.
    WebSocketExtension::Parameter parameter{std::move(*param), {}};
    if (reader.Consume('=')) {
      std::optional<std::string> value =
          reader.Peek() == '"' ? reader.QuotedToken() : reader.Token();
      if (!value) return std::nullopt;
      parameter.value = std::move(*value);
    }
    extension.parameters.push_back(std::move(parameter));
  }
  return extension;
}

}  // namespace

std::string WebSocketExtensionRecord::ToString() const {
  if (name.empty()) return std::string();
  std::string text = name;
  for (const Parameter& parameter : parameters) {
    text += "; ";
    text += parameter.name;
    if (!parameter.value.empty()) {
      text += '=';
      text += parameter.value;
    }
  }
  return text;
}

std::vector<WebSocketExtension> WebSocketExtensionListParser::Parse(
    std::string_view value) {
  Reader reader(value);
  std::vector<WebSocketExtension> extensions;
  // The body runs before any test, so empty text and a trailing comma both fail in ParseExtension.
  do {
    std::optional<WebSocketExtension> extension = ParseExtension(reader);
    if (!extension) return {};
    extensions.push_back(std::move(*extension));
  } while (reader.Consume(','));
  reader.SkipSpaces();
  // Text left over, as in "foo bar", voids the whole list.
  if (!reader.AtEnd()) return {};
  return extensions;
}

}  // namespace net
