#include "net/server/http_request_parser.h"

#include <algorithm>
#include <array>

#include "base/logging.h"
#include "base/strings/string_util.h"

namespace net {

namespace {

enum Input { kWhitespace, kCarriageReturn, kLineFeed, kColon, kOther };

constexpr Input ClassifyByte(char byte) {
  switch (byte) {
    case ' ':
    case '\t':
      return kWhitespace;
    case '\r':
      return kCarriageReturn;
    case '\n':
      return kLineFeed;
    case ':':
      return kColon;
    default:
      return kOther;
  }
}

// Whether `byte` may appear in a header name: the name must be a token
// (visible characters other than the delimiters). A control character, a
// delimiter or an 8-bit byte in a name is what a proxy in front may strip
// or fold, and so read another header than this server would.
constexpr bool IsNameByte(char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
      (byte >= '0' && byte <= '9')) {
    return true;
  }
  switch (byte) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// One of base::AsciiWhitespaceSet, which the assertion keeps in step.
static_assert(std::string_view(base::AsciiWhitespaceSet) == "\t\v\f \n\r");
constexpr bool IsAsciiBlank(char byte) {
  switch (byte) {
    case '\t':
    case '\v':
    case '\f':
    case ' ':
    case '\n':
    case '\r':
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpRequestParser::HttpRequestParser() = default;
HttpRequestParser::~HttpRequestParser() = default;

void HttpRequestParser::Reset() {
  state_ = kMethod;
  result_ = Result::kIncomplete;
  position_ = 0;
  token_start_ = 0;
  header_size_ = 0;
  in_headers_ = false;
  pending_name_.clear();
  // Field by field: the request was usually just moved out, and a fresh
  // one would be built only to be moved in.
  request_.peer = IPEndPoint();
  request_.method.clear();
  request_.path.clear();
  request_.data.clear();
  request_.headers.clear();
}

HttpRequestParser::Result HttpRequestParser::ParseHeaders(
    std::string_view data) {
  // Rows: current state; columns: the byte's Input. Every line ends with a
  // carriage return and a line feed: a bare line feed is refused wherever
  // it comes. A proxy in front that does not end a line there would read
  // the line after it as part of this one, and so see other headers (a
  // "content-length" this server reads and it does not) than this server.
  static constexpr State kNext[kError + 1][kOther + 1] = {
      /* kMethod */ {kUrl, kError, kError, kError, kMethod},
      /* kUrl */ {kProtocol, kError, kError, kUrl, kUrl},
      /* kProtocol */ {kError, kLineEnd, kError, kError, kProtocol},
      /* kLineEnd */ {kError, kError, kName, kError, kError},
      // Blanks after a name, or at the start of a header line, are refused.
      /* kName */ {kError, kDone, kError, kValue, kName},
      /* kValue */ {kValue, kLineEnd, kError, kValue, kValue},
      /* kDone */ {kError, kError, kDone, kError, kError},
      /* kError */ {kError, kError, kError, kError, kError},
  };
  // Per state, the bytes that keep it and ask for nothing else: no token
  // ends, no check fails, the headers do not end (in kDone a byte that
  // keeps the state completes the request).
  static constexpr auto kStays = [] {
    std::array<std::array<bool, 256>, kError + 1> stays{};
    for (int state = kMethod; state < kDone; ++state) {
      for (int value = 1; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        stays[state][value] =
            kNext[state][ClassifyByte(byte)] == state &&
            (state != kName || IsNameByte(byte));
      }
    }
    return stays;
  }();
  // kNext by byte rather than by Input, so that a byte that ends a run is
  // looked up once; a NUL byte fails the parse from any state.
  static constexpr auto kNextByByte = [] {
    std::array<std::array<State, 256>, kError + 1> next{};
    for (int state = kMethod; state <= kError; ++state) {
      for (int value = 0; value < 256; ++value) {
        next[state][value] =
            value == 0 ? kError
                       : kNext[state][ClassifyByte(static_cast<char>(value))];
      }
    }
    return next;
  }();
  if (result_ != Result::kIncomplete) return result_;
  // Most bytes leave the state as it is and need nothing but a look: runs of
  // them are stepped over, and only the bytes that end a token go the long
  // way below.
  const size_t run_limit = std::min(data.size(), kMaxHeaderSize);
  for (; position_ < data.size(); ++position_) {
    const std::array<bool, 256>& stays = kStays[state_];
    size_t position = position_;
    while (position < run_limit &&
           stays[static_cast<unsigned char>(data[position])]) {
      ++position;
    }
    position_ = position;
    if (position_ == data.size()) break;
    if (position_ >= kMaxHeaderSize) {
      LOG(ERROR) << "Request headers exceed " << kMaxHeaderSize << " bytes";
      state_ = kError;
      return result_ = Result::kError;
    }
    const char byte = data[position_];
    State next = kNextByByte[state_][static_cast<unsigned char>(byte)];
    if (state_ == kName && !IsAcceptedInName(next, byte)) next = kError;
    if (next == kError) return Fail();
    if (next != state_) {
      // A line end holds no token.
      if (state_ != kLineEnd &&
          !TakeToken(data.substr(token_start_, position_ - token_start_))) {
        state_ = kError;
        return result_ = Result::kError;
      }
      if (next == kName) in_headers_ = true;
      state_ = next;
      token_start_ = position_ + 1;
    } else if (state_ == kDone) {
      header_size_ = position_ + 1;
      return result_ = Result::kComplete;
    }
  }
  return Result::kIncomplete;
}

bool HttpRequestParser::IsAcceptedInName(State next, char byte) const {
  const bool empty = position_ == token_start_;
  switch (next) {
    case kName:
      return IsNameByte(byte);
    // A carriage return ends the headers only at the start of a line; after
    // a name it ends a line that has no colon.
    case kDone:
      return empty;
    // ": value" names nothing.
    case kValue:
      return !empty;
    default:
      return true;
  }
}

HttpRequestParser::Result HttpRequestParser::Fail() {
  state_ = kError;
  return result_ = in_headers_ ? Result::kBadHeader : Result::kBadRequestLine;
}

bool HttpRequestParser::TakeToken(std::string_view token) {
  switch (state_) {
    case kMethod:
      request_.method.assign(token);
      break;
    case kUrl:
      request_.path.assign(token);
      break;
    case kProtocol:
      if (token != "HTTP/1.1") {
        LOG(ERROR) << "Cannot handle request with protocol: " << token;
        return false;
      }
      break;
    case kName:
      // In place: the name's room is reused from header to header.
      pending_name_.assign(token);
      for (char& c : pending_name_) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      break;
    case kValue: {
      // The blanks TrimAsciiWhitespace takes from the front, without its
      // general search of a set.
      std::string_view value = token;
      while (!value.empty() && IsAsciiBlank(value.front()))
        value.remove_prefix(1);
      request_.headers.Append(pending_name_, value);
      pending_name_.clear();
      break;
    }
    case kLineEnd:
    case kDone:
    case kError:
      break;
  }
  return true;
}

}  // namespace net
