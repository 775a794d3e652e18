// 128-bit tokens and 64-bit memory-dump ids.

#ifndef BASE_TOKEN_H_
#define BASE_TOKEN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Two 64-bit halves, high then low.
class RandomToken {
 public:
  constexpr RandomToken() = default;
  constexpr RandomToken(uint64_t high, uint64_t low) : high_(high), low_(low) {}

  // 16 bytes from the system random source.
  static RandomToken CreateRandom();

  constexpr uint64_t high() const { return high_; }
  constexpr uint64_t low() const { return low_; }
  constexpr bool IsZero() const { return high_ == 0 && low_ == 0; }

  // 32 upper-case hex digits, high half first.
  std::string ToString() const;

  // Constant time: the time taken does not depend on where the tokens differ.
  bool operator==(const RandomToken& other) const;

 private:
  uint64_t high_ = 0;
  uint64_t low_ = 0;
};

// An unguessable token: a random RandomToken that is never all zero.
class OpaqueToken {
 public:
  // Empty when both halves are zero.
  static std::optional<OpaqueToken> FromHalves(uint64_t high, uint64_t low);

  const RandomToken& token() const { return token_; }
  uint64_t high() const { return token_.high(); }
  uint64_t low() const { return token_.low(); }
  std::string ToString() const { return token_.ToString(); }

  bool operator==(const OpaqueToken& other) const {
    return token_ == other.token_;
  }

 private:
  friend OpaqueToken CreateOpaqueToken();
  explicit OpaqueToken(const RandomToken& token) : token_(token) {}

  RandomToken token_;
};

// A fresh OpaqueToken from 16 random bytes. An all-zero draw (which means
// the random source is broken) stops the process.
OpaqueToken CreateOpaqueToken();

// The 64-bit id of a memory-dump entry.
class DumpGuid {
 public:
  constexpr explicit DumpGuid(uint64_t value) : value_(value) {}

  // The first 8 bytes of the SHA-1 digest of `text`, little-endian.
  static DumpGuid FromText(std::string_view text);
  // The id of entry `name` of the process whose tracing token is
  // `process_token`: from "<token text>:<name>".
  static DumpGuid ForProcessEntry(const RandomToken& process_token,
                                  std::string_view name);
  // The id of a process-independent entry: from "global/<name>".
  static DumpGuid ForGlobalEntry(std::string_view name);

  constexpr uint64_t value() const { return value_; }
  // Lower-case hex without leading zeros.
  std::string ToString() const;

  constexpr bool operator==(const DumpGuid&) const = default;

 private:
  uint64_t value_;
};

// Another name for DumpGuid::FromText, for ids of global memory-dump entries.
inline DumpGuid DumpGuidFromName(std::string_view name) {
  return DumpGuid::FromText(name);
}

}  // namespace base

#endif  // BASE_TOKEN_H_
