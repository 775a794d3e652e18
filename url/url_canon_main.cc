// url_canon: prints the canonical form of a URL.
//
//   url_canon [--json] TEXT [BASE]
//
// With BASE, TEXT is resolved against the canonical BASE. Prints the spec,
// the validity verdict and every component (or, with --json, one JSON
// object). Exits 0 when the URL is valid, 1 when it is not, 2 on bad usage.

#include <cstdio>
#include <string>
#include <string_view>

#include "url/canonical_url.h"

namespace {

constexpr const char* kComponentNames[] = {
    "scheme", "username", "password", "host",
    "port",   "path",     "query",    "ref"};

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void PrintText(const url::CanonicalURL& url) {
  std::printf("spec: %s\n", url.spec().c_str());
  std::printf("valid: %s\n", url.is_valid() ? "true" : "false");
  for (int i = url::SCHEME; i <= url::REF; ++i) {
    const auto kind = static_cast<url::ComponentKind>(i);
    if (url.parsed().component(kind).is_valid()) {
      std::printf("%s: %s\n", kComponentNames[i],
                  std::string(url.ComponentView(kind)).c_str());
    } else {
      std::printf("%s: (absent)\n", kComponentNames[i]);
    }
  }
}

void PrintJson(const url::CanonicalURL& url) {
  std::string out = "{\"spec\":" + JsonString(url.spec()) +
                    ",\"valid\":" + (url.is_valid() ? "true" : "false");
  for (int i = url::SCHEME; i <= url::REF; ++i) {
    const auto kind = static_cast<url::ComponentKind>(i);
    out += ",\"";
    out += kComponentNames[i];
    out += "\":";
    out += url.parsed().component(kind).is_valid()
               ? JsonString(url.ComponentView(kind))
               : "null";
  }
  out += "}";
  std::printf("%s\n", out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--json") {
    json = true;
    first = 2;
  }
  const int args = argc - first;
  if (args < 1 || args > 2) {
    std::fprintf(stderr, "usage: url_canon [--json] TEXT [BASE]\n");
    return 2;
  }

  url::CanonicalURL url;
  if (args == 2)
    url = url::CanonicalURL(argv[first + 1]).ResolveRelative(argv[first]);
  else
    url = url::CanonicalURL(argv[first]);

  if (json)
    PrintJson(url);
  else
    PrintText(url);
  return url.is_valid() ? 0 : 1;
}
