// ASCII case-insensitive comparisons shared by the header parsers.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_ASCII_COMPARE_H_
#define SERVICES_NETWORK_PUBLIC_CPP_ASCII_COMPARE_H_

#include <string_view>

namespace network {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Negative, zero or positive as `a` sorts before, with or after `b`.
constexpr int CompareIgnoringAsciiCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(AsciiLower(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_ASCII_COMPARE_H_
