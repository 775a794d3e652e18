#include "webdriver/log_replay/dizirire_log_reader.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "base/logging.h"

namespace webdriver {

namespace {

// Walks the words of one line.
class LineCursor {
 public:
  explicit LineCursor(const std::string& line) : line_(line) {}

  void SkipWhitespace() {
    while (pos_ < line_.size() && std::isspace(static_cast<unsigned char>(line_[pos_])))
      ++pos_;
  }
  // The next word, or nothing at the end of the line.
  std::optional<std::string> NextWord() {
    SkipWhitespace();
    if (pos_ == line_.size()) return std::nullopt;
    const size_t start = pos_;
    while (pos_ < line_.size() && !std::isspace(static_cast<unsigned char>(line_[pos_])))
      ++pos_;
    return line_.substr(start, pos_ - start);
  }
  void Skip(size_t count) { pos_ = std::min(line_.size(), pos_ + count); }
  // A decimal integer at the cursor; 0 when there is none.
  int32_t ReadInt() {
    int64_t value = 0;
    bool negative = false;
    if (pos_ < line_.size() && (line_[pos_] == '-' || line_[pos_] == '+'))
      negative = line_[pos_++] == '-';
    while (pos_ < line_.size() && std::isdigit(static_cast<unsigned char>(line_[pos_])) &&
           value < (int64_t{1} << 31))
      value = value * 10 + (line_[pos_++] - '0');
    if (value >= (int64_t{1} << 31)) return 0;
    return static_cast<int32_t>(negative ? -value : value);
  }
  size_t position() const { return pos_; }
  void set_position(size_t pos) { pos_ = pos; }
  std::string Rest() const { return line_.substr(pos_); }

 private:
  const std::string& line_;
  size_t pos_ = 0;
};

// "?" matches any one character; the lengths must be equal.
bool MatchesMask(std::string_view text, std::string_view mask) {
  if (text.size() != mask.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (mask[i] != '?' && mask[i] != text[i]) return false;
  return true;
}

// Moves the cursor past the server log prefix and "DizIrire"; false for
// any other line.
bool IsProtocolLine(LineCursor& cursor) {
  std::optional<std::string> first = cursor.NextWord();
  if (!first) return false;
  if (!MatchesMask(*first, "[??????????.???][DEBUG]:")) {
    std::optional<std::string> second = cursor.NextWord();
    if (!MatchesMask(*first, "[??????????") || !second ||
        !MatchesMask(*second, "????????.??????][DEBUG]:"))
      return false;
  }
  std::optional<std::string> marker = cursor.NextWord();
  return marker && *marker == "DizIrire";
}

void HeaderError(LogEntry* entry, const char* text) {
  entry->error = true;
  LOG(ERROR) << text;
}

// Fills `entry` from the header words after "DizIrire".
void ParseHeader(LineCursor& cursor, LogEntry* entry) {
  std::optional<std::string> protocol = cursor.NextWord();
  if (protocol == "WebSocket") {
    entry->protocol = LogEntry::kWebSocket;
  } else if (protocol == "HTTP") {
    entry->protocol = LogEntry::kHttp;
  } else {
    return HeaderError(entry, "Could not read protocol from log entry header.");
  }
  std::optional<std::string> kind = cursor.NextWord();
  if (kind == "Event:") {
    entry->kind = LogEntry::kEvent;
  } else if (kind == "Command:" || kind == "Request:") {
    entry->kind = LogEntry::kRequest;
  } else if (kind == "Response:") {
    entry->kind = LogEntry::kResponse;
  } else {
    return HeaderError(entry, "Could not read event type from log entry header.");
  }
  if (entry->protocol == LogEntry::kHttp && entry->kind == LogEntry::kResponse)
    return;
  std::optional<std::string> name = cursor.NextWord();
  if (!name)
    return HeaderError(entry, "Could not read command name from log entry header");
  entry->command_name = *name;
  if (entry->protocol == LogEntry::kHttp) return;
  if (entry->kind != LogEntry::kEvent) {
    cursor.Skip(5);  // " (id="
    entry->id = cursor.ReadInt();
    cursor.Skip(1);  // ")"
    if (entry->id == 0)
      return HeaderError(entry,
                         "Could not read sequential id from log entry header.");
  }
  const size_t before_session = cursor.position();
  std::optional<std::string> session = cursor.NextWord();
  if (session && session->size() > 12 && session->starts_with("(session_id=") &&
      session->back() == ')') {
    entry->session_id = session->substr(12, session->size() - 13);
  } else {
    cursor.set_position(before_session);
    HeaderError(entry, "Could not read session_id from log entry header.");
  }
  std::optional<std::string> socket_id = cursor.NextWord();
  if (!socket_id)
    return HeaderError(entry, "Could not read socket id from log entry header.");
  entry->socket_id = *socket_id;
}

// Adds the brackets of one line to `depth`, outside string literals.
void CountBrackets(const std::string& line, char open, char close, int* depth) {
  bool in_literal = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) {
      in_literal = !in_literal;
    } else if (!in_literal) {
      if (line[i] == open) ++*depth;
      else if (line[i] == close) --*depth;
    }
  }
}

// Whether a payload read from the log ends on its header line.
bool EndsOnHeaderLine(const std::string& payload) {
  const size_t line_break = payload.find('\n');
  return line_break == std::string::npos || line_break + 1 == payload.size();
}

}  // namespace

DizIrireLogReader::DizIrireLogReader(const base::FilePath& path)
    : file_(path.value()) {}

DizIrireLogReader::~DizIrireLogReader() = default;

void DizIrireLogReader::PutBack(std::unique_ptr<LogEntry> entry) {
  put_back_ = std::move(entry);
}

std::unique_ptr<LogEntry> DizIrireLogReader::GetNext(LogEntry::Protocol protocol) {
  if (put_back_) return std::move(put_back_);
  std::string line;
  while (std::getline(file_, line)) {
    LineCursor cursor(line);
    if (!IsProtocolLine(cursor)) continue;
    auto entry = std::make_unique<LogEntry>();
    ParseHeader(cursor, entry.get());
    if (entry->error) continue;
    if (entry->protocol != protocol) continue;
    if (entry->protocol == LogEntry::kHttp && entry->kind == LogEntry::kRequest)
      return entry;
    if (!ReadPayload(cursor.Rest(), &entry->payload) || entry->payload.empty()) {
      LOG(ERROR) << "Problem parsing JSON from log file";
      return nullptr;
    }
    entry->error_reply = entry->protocol == LogEntry::kWebSocket &&
                         entry->kind == LogEntry::kResponse &&
                         EndsOnHeaderLine(entry->payload);
    return entry;
  }
  return nullptr;
}

bool DizIrireLogReader::ReadPayload(const std::string& rest,
                                    std::string* payload) {
  if (rest.size() <= 1) return false;
  std::string first = rest.substr(1);
  const char open = first[0];
  if (open != '{' && open != '[') {
    *payload = first;
    return true;
  }
  const char close = open == '{' ? '}' : ']';
  int depth = 0;
  std::string line = first;
  while (true) {
    CountBrackets(line, open, close, &depth);
    *payload += line + "\n";
    if (depth == 0) return true;
    if (!std::getline(file_, line)) {
      payload->clear();
      return false;
    }
  }
}

}  // namespace webdriver
