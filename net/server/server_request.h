// ServerRequest: one HTTP request as the server received it. The method and
// path are kept exactly as sent; header names are lower-cased, and a header
// that appeared more than once holds its values joined with ",".
//
// A request has a handful of headers: they are kept in place, in the order
// their names first arrived, and looked up by a scan, so that parsing one
// costs no node per header. Past kInlineCount they move to the heap
// together.
#ifndef NET_SERVER_SERVER_REQUEST_H_
#define NET_SERVER_SERVER_REQUEST_H_

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/base/ip_endpoint.h"

namespace net {

class ServerRequestHeaders {
 public:
  using Entry = std::pair<std::string, std::string>;
  using value_type = Entry;
  using iterator = Entry*;
  using const_iterator = const Entry*;

  // The headers kept without a heap allocation of their own.
  static constexpr size_t kInlineCount = 8;

  ServerRequestHeaders();
  ServerRequestHeaders(const ServerRequestHeaders& other);
  ServerRequestHeaders(ServerRequestHeaders&& other) noexcept;
  ServerRequestHeaders& operator=(const ServerRequestHeaders& other);
  ServerRequestHeaders& operator=(ServerRequestHeaders&& other) noexcept;
  ~ServerRequestHeaders();

  // In the order the names first arrived.
  Entry* begin() { return data(); }
  Entry* end() { return data() + size_; }
  const Entry* begin() const { return data(); }
  const Entry* end() const { return data() + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The entry named exactly `name` (names are stored lower-cased), or end().
  // Inline: a request is searched for several names on its way in.
  Entry* find(std::string_view name) {
    Entry* const last = end();
    for (Entry* entry = begin(); entry != last; ++entry) {
      if (std::string_view(entry->first) == name) return entry;
    }
    return last;
  }
  const Entry* find(std::string_view name) const {
    return const_cast<ServerRequestHeaders*>(this)->find(name);
  }

  // The value under `name`, added empty at the end when missing.
  std::string& operator[](std::string_view name);
  // Stores `value` under `name`, or appends "," and `value` to the value
  // already there.
  void Append(std::string_view name, std::string_view value);

  // The same names with the same values in the same order.
  bool operator==(const ServerRequestHeaders& other) const;

  // Drops every entry; room on the heap, if any, is freed too.
  void clear();

 private:
  // The inline slots; the first size_ hold entries while spilled_ is empty.
  Entry* inline_entries() {
    return std::launder(reinterpret_cast<Entry*>(inline_));
  }
  const Entry* inline_entries() const {
    return std::launder(reinterpret_cast<const Entry*>(inline_));
  }
  Entry* data() { return spilled_.empty() ? inline_entries() : spilled_.data(); }
  const Entry* data() const {
    return spilled_.empty() ? inline_entries() : spilled_.data();
  }
  // Destroys every entry.
  void Clear();
  // Takes the entries of `other`, which is left empty.
  void TakeFrom(ServerRequestHeaders& other);
  // Adds an entry at the end; returns its value.
  std::string& Add(std::string_view name, std::string_view value);

  // Raw room for kInlineCount entries: only those in use are constructed,
  // so that an empty request costs nothing to make, move or destroy.
  alignas(Entry) unsigned char inline_[kInlineCount * sizeof(Entry)];
  // Every entry once there are more than kInlineCount.
  std::vector<Entry> spilled_;
  size_t size_ = 0;
};

struct ServerRequest {
  ServerRequest();
  ServerRequest(const ServerRequest&);
  ServerRequest(ServerRequest&&) noexcept;
  ServerRequest& operator=(const ServerRequest&);
  ServerRequest& operator=(ServerRequest&&) noexcept;
  ~ServerRequest();

  // The value stored under `name` (pass it lower-cased), or "".
  std::string GetHeaderValue(std::string_view name) const;
  // The same without a copy; valid while the request is unchanged.
  std::string_view GetHeaderView(std::string_view name) const;

  // True when the header's comma-separated list, lower-cased, holds an item
  // equal to `value` (given in lower case) once spaces and tabs around the
  // item are trimmed. Used for "connection: keep-alive, Upgrade".
  bool HasHeaderValue(std::string_view name, std::string_view value) const;

  // The remote side; empty when the peer address could not be read.
  IPEndPoint peer;
  std::string method;
  // The request target as sent, query included.
  std::string path;
  // The body; empty when the request had no "content-length".
  std::string data;
  // Lower-cased names and their values.
  ServerRequestHeaders headers;
};

}  // namespace net

#endif  // NET_SERVER_SERVER_REQUEST_H_
