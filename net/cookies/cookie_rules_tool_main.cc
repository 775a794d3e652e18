// cookie_rules_tool: answers questions about the cookie text rules of
// net/cookies/cookie_rules.h, one per line of standard input, one answer
// line each. Fields are separated by tabs; inside a field "\t", "\n", "\\"
// and "\xHH" stand for a tab, a line feed, a backslash and any byte.
//
//   date        TEXT           -> milliseconds since the Unix epoch of
//                                 ParseCookieDate(TEXT) (floored), or "null"
//   defaultpath PATH           -> the canonical path of http://example.test
//                                 followed by PATH, a tab, and the default
//                                 cookie path of that URL; "invalid" for a
//                                 URL that does not parse
//   pathmatch   COOKIE_PATH URL_PATH  -> "1" or "0" (PathMatches)
//   domainmatch COOKIE_DOMAIN HOST    -> "1" or "0" (DomainMatches)
//
// A malformed line answers "error: ..." and the tool goes on.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "net/cookies/cookie_rules.h"
#include "url/canon_component.h"
#include "url/canonical_url.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'x': {
        if (i + 2 >= field.size()) return std::nullopt;
        int high = HexValue(field[i + 1]);
        int low = HexValue(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      char buffer[5];
      std::snprintf(buffer, sizeof(buffer), "\\x%02x", byte);
      out += buffer;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string Answer(std::string_view line) {
  std::vector<std::string_view> raw = SplitTabs(line);
  std::vector<std::string> fields;
  for (size_t i = 1; i < raw.size(); ++i) {
    std::optional<std::string> field = Unescape(raw[i]);
    if (!field) return "error: bad escape";
    fields.push_back(*field);
  }
  const std::string_view command = raw[0];
  if (command == "date" && fields.size() == 1) {
    base::WallTime time = net::ParseCookieDate(fields[0]);
    if (time.IsNull()) return "null";
    return std::to_string(FloorDiv(
        time.ToMicroseconds() - base::WallTime::kUnixEpochMicroseconds, 1000));
  }
  if (command == "defaultpath" && fields.size() == 1) {
    url::CanonicalURL url("http://example.test" + fields[0]);
    if (!url.is_valid()) return "invalid";
    return Escape(url.ComponentView(url::PATH)) + "\t" +
           Escape(net::ResolveCookiePath(url, ""));
  }
  if (command == "pathmatch" && fields.size() == 2)
    return net::PathMatches(fields[0], fields[1]) ? "1" : "0";
  if (command == "domainmatch" && fields.size() == 2)
    return net::DomainMatches(fields[0], fields[1]) ? "1" : "0";
  return "error: unknown command or wrong field count";
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << Answer(line) << '\n';
  }
  std::cout.flush();
  return 0;
}
