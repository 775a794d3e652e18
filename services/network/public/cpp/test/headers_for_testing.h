// A response header block from "Name: value" lines, for the parser tests.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_TEST_HEADERS_FOR_TESTING_H_
#define SERVICES_NETWORK_PUBLIC_CPP_TEST_HEADERS_FOR_TESTING_H_

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "net/http/http_response_headers.h"

namespace network {

// Builds the raw text of a 200 response, writing the pairs in list order and keeping repeated
// names as separate lines, then has TryCreate parse it. Values go in unescaped, so one holding a
// CRLF would start another line.
inline std::shared_ptr<net::HttpResponseHeaders> HeadersForTesting(
    std::initializer_list<std::pair<std::string_view, std::string_view>> lines) {
  std::string text = "HTTP/1.1 200 OK\r\n";
  for (const auto& [name, value] : lines) {
    text.append(name);
    text.append(": ");
    text.append(value);
    text.append("\r\n");
  }
  text.append("\r\n");
  return net::HttpResponseHeaders::TryCreate(text);
}

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_TEST_HEADERS_FOR_TESTING_H_
