// url_pattern_tool: creates SimpleUrlPatternMatchers and matches URLs.
//
//   url_pattern_tool [--base=URL] PATTERN [URL...]
//     Prints "ok" or "error<TAB>message", then "true" or "false" per URL.
//   url_pattern_tool --batch
//     Reads commands from standard input, one per line, fields separated by
//     tabs, with "\\", "\t" and "\n" standing for a backslash, a tab and a
//     line feed inside a field:
//       create<TAB>PATTERN[<TAB>BASE]  -> "ok" | "error<TAB>message"
//       match<TAB>URL                  -> "true" | "false" | "error<TAB>..."
//       hostname<TAB>URL               -> the same for MatchHostname
//     match and hostname use the matcher of the last create; after a failed
//     create there is none.

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/url_pattern/simple_url_pattern_matcher.h"
#include "url/canonical_url.h"

namespace {

using url_pattern::SimpleUrlPatternMatcher;

std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out.push_back(field[i]);
      continue;
    }
    const char next = field[++i];
    out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
  }
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out.push_back(c);
  }
  return out;
}

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(Unescape(line.substr(start, tab - start)));
    if (tab == std::string_view::npos)
      return fields;
    start = tab + 1;
  }
}

// Creates a matcher and prints "ok" or the error; null on error.
std::unique_ptr<SimpleUrlPatternMatcher> CreateAndReport(
    std::string_view pattern, const std::optional<std::string>& base) {
  std::optional<url::CanonicalURL> base_url;
  if (base)
    base_url.emplace(*base);
  absl::StatusOr<std::unique_ptr<SimpleUrlPatternMatcher>> matcher =
      SimpleUrlPatternMatcher::Create(pattern, base_url ? &*base_url : nullptr);
  if (!matcher.ok()) {
    std::cout << "error\t" << Escape(std::string(matcher.status().message()))
              << "\n";
    return nullptr;
  }
  std::cout << "ok\n";
  return *std::move(matcher);
}

int RunBatch() {
  std::unique_ptr<SimpleUrlPatternMatcher> matcher;
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> fields = SplitFields(line);
    const std::string& command = fields[0];
    if (command == "create" && (fields.size() == 2 || fields.size() == 3)) {
      matcher = CreateAndReport(
          fields[1], fields.size() == 3 ? std::optional<std::string>(fields[2])
                                        : std::nullopt);
    } else if ((command == "match" || command == "hostname") &&
               fields.size() == 2) {
      if (!matcher) {
        std::cout << "error\tno matcher\n";
      } else {
        const url::CanonicalURL url(fields[1]);
        const bool matched = command == "match" ? matcher->Match(url)
                                                : matcher->MatchHostname(url);
        std::cout << (matched ? "true\n" : "false\n");
      }
    } else {
      std::cout << "error\tbad command\n";
    }
    std::cout.flush();
  }
  return 0;
}

int Usage() {
  std::cerr << "usage: url_pattern_tool [--base=URL] PATTERN [URL...]\n"
               "       url_pattern_tool --batch\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--batch")
    return RunBatch();

  std::optional<std::string> base;
  constexpr std::string_view kBaseSwitch = "--base=";
  if (!args.empty() && args[0].substr(0, kBaseSwitch.size()) == kBaseSwitch) {
    base = std::string(args[0].substr(kBaseSwitch.size()));
    args.erase(args.begin());
  }
  if (args.empty() || args[0] == "--help")
    return Usage();

  std::unique_ptr<SimpleUrlPatternMatcher> matcher =
      CreateAndReport(args[0], base);
  if (!matcher)
    return 1;
  for (size_t i = 1; i < args.size(); ++i) {
    const bool matched = matcher->Match(url::CanonicalURL(args[i]));
    std::cout << (matched ? "true" : "false") << "\t" << args[i] << "\n";
  }
  return 0;
}
