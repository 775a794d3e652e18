/*
 * Builds a response's HTTP/1.1 bytes from its status, headers and body, either on a Serialize call
 * or once in Freeze. A frozen response keeps its headers, body and bytes in one shared block,
 * which its copies point to as well. Changes go through Thaw first, which copies the parts back
 * and lets go of the block, so the other holders see no difference.
 */
#include "net/server/server_response.h"

#include <cstdio>

#include "net/server/http_status_text.h"

namespace net {

ServerResponse::ServerResponse(int status_code) : status_code_(status_code) {
  // Content length and type and a header or two: grown once, not thrice.
  headers_.reserve(4);
}
ServerResponse::ServerResponse(const ServerResponse&) = default;
ServerResponse::ServerResponse(ServerResponse&&) noexcept = default;
ServerResponse& ServerResponse::operator=(const ServerResponse&) = default;
ServerResponse& ServerResponse::operator=(ServerResponse&&) noexcept = default;
ServerResponse::~ServerResponse() = default;

ServerResponse ServerResponse::CreateFor500(std::string_view body) {
  ServerResponse response(500);
  response.SetBody(std::string(body), "text/html");
  return response;
}

// Build must run before the moves, since it reads headers_ and body_; frozen_ is set last, once
// the block is complete. A second call does nothing.
void ServerResponse::Freeze() {
  if (frozen_) return;
  auto frozen = std::make_shared<Frozen>();
  frozen->bytes = Build();
  frozen->headers = std::move(headers_);
  frozen->body = std::move(body_);
  headers_ = {};
  body_ = {};
  frozen_ = std::move(frozen);
}

void ServerResponse::Thaw() {
  if (!frozen_) return;
  // Copied, not moved: the block is const and other responses may still hold it.
  headers_ = frozen_->headers;
  body_ = frozen_->body;
  frozen_.reset();
}

void ServerResponse::AddHeader(std::string_view name, std::string_view value) {
  Thaw();
  headers_.emplace_back(std::string(name), std::string(value));
}

void ServerResponse::SetContentHeaders(size_t length,
                                       std::string_view content_type) {
  AddHeader("Content-Length", std::to_string(length));
  AddHeader("Content-Type", content_type);
}

void ServerResponse::SetBody(std::string body, std::string_view content_type) {
  // Thawing must come before the assignment: otherwise the Thaw inside AddHeader would put the
  // frozen body back over the new one.
  Thaw();
  body_ = std::move(body);
  SetContentHeaders(body_.size(), content_type);
}

std::string ServerResponse::Serialize() const {
  return frozen_ ? frozen_->bytes : Build();
}

std::shared_ptr<const std::string> ServerResponse::FrozenBytes() const {
  if (!frozen_) return nullptr;
  // Shares the ownership of the frozen parts.
  return std::shared_ptr<const std::string>(frozen_, &frozen_->bytes);
}

std::string ServerResponse::Build() const {
  const std::string code = std::to_string(status_code_);
  const std::string_view reason =
      HttpStatusText(status_code_, "Unknown Status Code");
  // Sized first, so the reply is built in one allocation.
  size_t size = 9 + code.size() + 1 + reason.size() + 2 + 2 + body_.size();
  // A header adds its name, a colon, its value and the line end: "X-A:1\r\n" is 3 + 1 + 1 + 2 = 7
  // bytes.
  for (const Header& header : headers_)
    size += header.first.size() + 1 + header.second.size() + 2;
  std::string wire;
  wire.reserve(size);
  wire += "HTTP/1.1 ";
  wire += code;
  wire += ' ';
  wire += reason;
  wire += "\r\n";
  for (const Header& header : headers_) {
    wire += header.first;
    wire += ':';
    wire += header.second;
    wire += "\r\n";
  }
  wire += "\r\n";
  wire += body_;
  return wire;
}

}  // namespace net
