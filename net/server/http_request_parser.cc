#include "net/server/http_request_parser.h"

#include "base/logging.h"
#include "base/strings/string_util.h"

namespace net {

namespace {

enum Input { kWhitespace, kCarriageReturn, kLineFeed, kColon, kOther };

Input ClassifyByte(char byte) {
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
bool IsNameByte(char byte) {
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
  request_ = ServerRequest();
}

HttpRequestParser::Result HttpRequestParser::ParseHeaders(
    std::string_view data) {
  // Rows: current state; columns: the byte's Input.
  static constexpr State kNext[kError + 1][kOther + 1] = {
      /* kMethod */ {kUrl, kError, kError, kError, kMethod},
      /* kUrl */ {kProtocol, kError, kError, kUrl, kUrl},
      /* kProtocol */ {kError, kLineEnd, kName, kError, kProtocol},
      /* kLineEnd */ {kError, kError, kName, kError, kError},
      // Blanks after a name, or at the start of a header line, are refused.
      /* kName */ {kError, kDone, kError, kValue, kName},
      /* kValue */ {kValue, kLineEnd, kName, kValue, kValue},
      /* kDone */ {kError, kError, kDone, kError, kError},
      /* kError */ {kError, kError, kError, kError, kError},
  };
  if (result_ != Result::kIncomplete) return result_;
  for (; position_ < data.size(); ++position_) {
    if (position_ >= kMaxHeaderSize) {
      LOG(ERROR) << "Request headers exceed " << kMaxHeaderSize << " bytes";
      state_ = kError;
      return result_ = Result::kError;
    }
    const char byte = data[position_];
    State next = byte == '\0' ? kError : kNext[state_][ClassifyByte(byte)];
    if (state_ == kName && !IsAcceptedInName(next, byte)) next = kError;
    if (next == kError) return Fail();
    if (next != state_) {
      if (!TakeToken(data.substr(token_start_, position_ - token_start_))) {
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
  return result_ = in_headers_ ? Result::kBadHeader : Result::kError;
}

bool HttpRequestParser::TakeToken(std::string_view token) {
  switch (state_) {
    case kMethod:
      request_.method = std::string(token);
      break;
    case kUrl:
      request_.path = std::string(token);
      break;
    case kProtocol:
      if (token != "HTTP/1.1") {
        LOG(ERROR) << "Cannot handle request with protocol: " << token;
        return false;
      }
      break;
    case kName:
      pending_name_ = base::LowercaseAscii(token);
      break;
    case kValue: {
      std::string_view value =
          base::TrimAsciiWhitespace(token, base::kTrimLeading);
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
