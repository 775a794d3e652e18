/*
 * Stores request headers in order of insertion, first in slots inside the object and, once those
 * are full, in a vector. An empty spilled_ means the entries are inline, and size_ counts them in
 * either place, so a change of storage has to keep the two in step. Add appends without looking
 * for a duplicate, which is why operator[] and Append call find first. ServerRequest's getters
 * read this set, and HasHeaderValue also splits the comma lists that Append builds.
 */
#include "net/server/server_request.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include "base/strings/string_util.h"

namespace net {

ServerRequestHeaders::ServerRequestHeaders() = default;

ServerRequestHeaders::ServerRequestHeaders(const ServerRequestHeaders& other) {
  *this = other;
}

ServerRequestHeaders::ServerRequestHeaders(
    ServerRequestHeaders&& other) noexcept {
  TakeFrom(other);
}

ServerRequestHeaders& ServerRequestHeaders::operator=(
    const ServerRequestHeaders& other) {
  if (this == &other) return *this;
  Clear();
  if (other.spilled_.empty()) {
    for (size_t i = 0; i < other.size_; ++i)
      new (inline_entries() + i) Entry(other.inline_entries()[i]);
  } else {
    spilled_ = other.spilled_;
  }
  size_ = other.size_;
  return *this;
}

ServerRequestHeaders& ServerRequestHeaders::operator=(
    ServerRequestHeaders&& other) noexcept {
  if (this != &other) TakeFrom(other);
  return *this;
}

ServerRequestHeaders::~ServerRequestHeaders() { Clear(); }

// Inline entries were made with placement new, so they are destroyed by hand. The vector keeps its
// capacity here, unlike in clear().
void ServerRequestHeaders::Clear() {
  if (spilled_.empty()) {
    std::destroy_n(inline_entries(), size_);
  } else {
    spilled_.clear();
  }
  size_ = 0;
}

void ServerRequestHeaders::TakeFrom(ServerRequestHeaders& other) {
  Clear();
  if (other.spilled_.empty()) {
    for (size_t i = 0; i < other.size_; ++i)
      new (inline_entries() + i) Entry(std::move(other.inline_entries()[i]));
    size_ = other.size_;
    other.Clear();
  } else {
    spilled_ = std::move(other.spilled_);
    size_ = std::exchange(other.size_, 0);
    // A moved-from vector is merely valid, not promised empty, and emptiness is what marks inline
    // storage.
    other.spilled_.clear();
  }
}

// A missing name is added with an empty value, so even reading through this can grow the set.
std::string& ServerRequestHeaders::operator[](std::string_view name) {
  Entry* entry = find(name);
  return entry != end() ? entry->second : Add(name, {});
}

void ServerRequestHeaders::Append(std::string_view name,
                                  std::string_view value) {
  Entry* entry = find(name);
  if (entry == end()) {
    Add(name, value);
    return;
  }
  entry->second += ',';
  entry->second += value;
}

// The returned reference lasts until the entries move, at the spill or when the vector regrows.
std::string& ServerRequestHeaders::Add(std::string_view name,
                                       std::string_view value) {
  if (spilled_.empty() && size_ < kInlineCount) {
    // Built in place: no temporary strings to move from and destroy.
    Entry* entry = new (inline_entries() + size_)
        Entry(std::piecewise_construct, std::forward_as_tuple(name),
              std::forward_as_tuple(value));
    ++size_;
    return entry->second;
  }
  if (spilled_.empty()) {
    spilled_.reserve(2 * kInlineCount);
    for (size_t i = 0; i < size_; ++i)
      spilled_.push_back(std::move(inline_entries()[i]));
    // Moved-from entries are still live objects and need destroying before the slots are given up.
    std::destroy_n(inline_entries(), size_);
  }
  spilled_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                        std::forward_as_tuple(value));
  ++size_;
  return spilled_.back().second;
}

void ServerRequestHeaders::clear() {
  Clear();
  // Like a fresh set: the spilled room is not kept for the next request.
  std::vector<Entry>().swap(spilled_);
}

bool ServerRequestHeaders::operator==(const ServerRequestHeaders& other) const {
  // Order counts: the same headers added in another order compare unequal.
  return std::equal(begin(), end(), other.begin(), other.end());
}

ServerRequest::ServerRequest() = default;
ServerRequest::ServerRequest(const ServerRequest&) = default;
ServerRequest::ServerRequest(ServerRequest&&) noexcept = default;
ServerRequest& ServerRequest::operator=(const ServerRequest&) = default;
ServerRequest& ServerRequest::operator=(ServerRequest&&) noexcept = default;
ServerRequest::~ServerRequest() = default;

std::string ServerRequest::GetHeaderValue(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// The view points into the stored string and holds until that header changes or goes. A missing
// header and an empty one look alike.
std::string_view ServerRequest::GetHeaderView(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

bool ServerRequest::HasHeaderValue(std::string_view name,
                                   std::string_view value) const {
  auto it = headers.find(name);
  if (it == headers.end()) return false;
  // Item by item in place: asked for every request, so nothing is copied.
  std::string_view rest = it->second;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view item =
        base::TrimChars(rest.substr(0, comma), " \t", base::kTrimAll);
    // Equal sizes turn the prefix test into a whole match. For "keep-alive, Upgrade" and value
    // "upgrade", the first item fails on 10 against 7 characters and the trimmed second matches.
    if (!item.empty() && item.size() == value.size() &&
        base::HasPrefix(item, value, base::CaseSensitivity::kInsensitiveAscii))
      return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace net
