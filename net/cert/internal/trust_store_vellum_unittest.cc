/*
 * Tests the parsing of the constraints switch and what Create makes of root data with and without
 * it. The parser tests compare both the resulting sets and the exact error messages, which
 * ScopedLogRecorder captures through the process-wide log hook. The store tests take real
 * certificates from the test chains directory and stop early if it is not available. The last test
 * changes the command line between two Create calls to compare the compiled sets with the
 * overridden ones.
 */
#include "net/cert/internal/trust_store_vellum.h"

#include "base/command_line.h"
#include "base/logging.h"
#include "gtest/gtest.h"
#include "net/cert/crypto_hash.h"
#include "net/cert/verify_test_chains.h"

namespace net {
namespace {

const std::string kHashA(64, 'a');
// Upper case on purpose, next to the lower-case kHashA: hex digits of both cases must parse, here
// to 32 bytes of 0xbb.
const std::string kHashB(64, 'B');

std::array<uint8_t, 32> Bytes(uint8_t value) {
  std::array<uint8_t, 32> bytes;
  bytes.fill(value);
  return bytes;
}

// Of the four entries joined by "+", the first names two roots and the second names the first root
// again, while "nothex" and "nocolon" have no valid hash. That leaves 2 roots, with two sets for
// 0xaa and one for 0xbb.
TEST(TrustStoreVellumTest, ParseConstraintsSwitch) {
  const auto overrides = TrustStoreVellum::ParseConstraintsSwitch(
      kHashA + "," + kHashB + ":SctNotAfter=100,minversion=1.2,dns=a.test,"
      "dns=B.test,bogus=1,maxversionexclusive=x + " + kHashA +
      ":dns=c.test + nothex:dns=d.test + nocolon");
  ASSERT_EQ(overrides.size(), 2u);
  const auto& a = overrides.at(Bytes(0xaa));
  ASSERT_EQ(a.size(), 2u);  // one set per entry, in switch order
  EXPECT_EQ(a[0].sct_not_after,
            base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(100));
  ASSERT_TRUE(a[0].min_version);
  EXPECT_EQ(a[0].min_version->components(), (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(a[0].max_version_exclusive);  // invalid, skipped
  // The names keep the order and case of the switch, although the constraint names before "=" are
  // matched without case.
  EXPECT_EQ(a[0].permitted_dns_names,
            (std::vector<std::string>{"a.test", "B.test"}));
  EXPECT_EQ(a[1].permitted_dns_names, std::vector<std::string>{"c.test"});
  EXPECT_EQ(overrides.at(Bytes(0xbb)).size(), 1u);
}

// The messages logged while in scope, one per line, with their severity.
class ScopedLogRecorder {
 public:
  ScopedLogRecorder() {
    // The hook is a plain function and finds its recorder through the static pointer, so the
    // pointer is set before the hook is installed and cleared after it is removed. Recorders must
    // not be nested: the inner one would take both away from the outer.
    current_ = this;
    base::SetLogHook(&Record);
  }
  ~ScopedLogRecorder() {
    base::SetLogHook(nullptr);
    current_ = nullptr;
  }
  const std::vector<std::pair<base::LogSeverity, std::string>>& lines() const {
    return lines_;
  }
  int Count(base::LogSeverity severity, std::string_view message) const {
    int count = 0;
    for (const auto& [s, text] : lines_)
      count += s == severity && text == message;
    return count;
  }

 private:
  static bool Record(base::LogSeverity severity, const char*, int, size_t start,
                     const std::string& line) {
    // `start` is where the message begins, so the severity, file and line prefix is cut off and
    // the tests can compare plain text. The trailing newline goes too.
    std::string message = line.substr(start);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    current_->lines_.emplace_back(severity, std::move(message));
    return true;
  }
  static inline ScopedLogRecorder* current_ = nullptr;
  std::vector<std::pair<base::LogSeverity, std::string>> lines_;
};

TEST(TrustStoreVellumTest, ParseConstraintsSwitchLogsEveryBadPiece) {
  // `errors` lists the messages in the order they are logged, since the test compares whole
  // vectors. A case with bad constraints but a valid hash still counts as one root, as in the
  // third case: all four items are rejected, yet `entries` is 1. The last case shows that spaces
  // around hashes are trimmed and that a trailing "+" adds neither an entry nor a message.
  struct Case {
    std::string value;
    size_t entries;  // roots with overrides
    std::vector<std::string> errors;
  } cases[] = {
      // Every hash bad: one message per hash, then the skipped entry.
      {"nothex,abc:dns=a.test",
       0,
       {"invalid root hash: nothex", "invalid root hash: abc",
        "skipped constraintset with no valid root hashes"}},
      // No ":" at all: no hashes.
      {"nocolon", 0, {"skipped constraintset with no valid root hashes"}},
      {kHashA + ":sctallafter=soon,SCTNOTAFTER=1.5,minversion=1..2,bogus=1",
       1,
       {"invalid sctallafter: soon", "invalid sctnotafter: 1.5",
        "invalid minversion: 1..2", "unrecognized constraint bogus"}},
      // Extra ":" right after the first are skipped; values keep their case.
      {kHashA + "::dns=Mixed.Test", 1, {}},
      {"  " + kHashA + " , " + kHashB + " :dns=x.test + ", 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A new recorder for each case, made before the parse, so messages do not carry over from the
    // case before.
    ScopedLogRecorder log;
    const auto overrides = TrustStoreVellum::ParseConstraintsSwitch(c.value);
    EXPECT_EQ(overrides.size(), c.entries);
    std::vector<std::string> errors;
    for (const auto& [severity, text] : log.lines()) {
      EXPECT_EQ(severity, base::LOGGING_ERROR) << text;
      errors.push_back(text);
    }
    EXPECT_EQ(errors, c.errors);
  }
  const auto mixed =
      TrustStoreVellum::ParseConstraintsSwitch(kHashA + "::dns=Mixed.Test");
  ASSERT_EQ(mixed.at(Bytes(0xaa)).size(), 1u);
  EXPECT_EQ(mixed.at(Bytes(0xaa))[0].permitted_dns_names,
            std::vector<std::string>{"Mixed.Test"});
}

// An identifier without constraints must still get an entry in the store's per-root map. If Create
// kept entries for constrained roots alone, the lookup of 42 would fail. The second root is not
// part of the data and stands for an unknown certificate.
TEST(TrustStoreVellumTest, RootWithoutConstraintsKeepsItsHistogramId) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  auto root = test::ParsedChainCert("root");
  auto other = test::ParsedChainCert("other-root");
  ASSERT_TRUE(root && other);
  RootStoreData data;
  RootStoreAnchor anchor;
  anchor.certificate = root;
  anchor.histogram_id = 42;
  data.anchors.push_back(anchor);
  data.version = 33;
  auto store = TrustStoreVellum::Create(data);
  EXPECT_TRUE(store->ConstraintsForRoot(root.get()).empty());
  EXPECT_EQ(store->GetHistogramId({root}), 42);
  EXPECT_TRUE(store->HoldsRoot(root.get()));
  EXPECT_FALSE(store->HoldsRoot(other.get()));
  EXPECT_FALSE(store->GetHistogramId({other}));
  EXPECT_EQ(store->version(), 33);
}

TEST(TrustStoreVellumTest, SwitchReplacesTheRootsSets) {
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  auto root = test::ParsedChainCert("root");
  ASSERT_TRUE(root);
  RootStoreAnchor anchor;
  anchor.certificate = root;
  RootCertConstraints compiled;
  compiled.permitted_dns_names = {"compiled.test"};
  anchor.constraints = {compiled};
  anchor.histogram_id = 9;
  RootStoreData data;
  data.anchors.push_back(anchor);

  // Created before the switch is set, because Create reads the command line when it is called. The
  // data is passed as a copy, so the same data can be used again below.
  auto without = TrustStoreVellum::Create(data);
  ASSERT_EQ(without->ConstraintsForRoot(root.get()).size(), 1u);

  std::string hex;
  for (uint8_t byte : crypto::Sha256Digest(root->der_cert().span())) {
    static const char kDigits[] = "0123456789abcdef";
    // Two digits per byte, high half first: 0x3f becomes "3f". The 32 bytes of the digest give the
    // 64 digits the parser asks for.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  base::ScopedCommandLineForTesting command_line;
  // The hash is valid but its one constraint is not, so the root gets a set with no conditions.
  // This tells replacing from merging: a merge would still show "compiled.test".
  base::CommandLineAppendSwitchValue(command_line.line(), "test-vrs-constraints",
                                     hex + ":bogus=1");
  // Declared outside the block so that the store outlives the recorder, which is needed just for
  // the Create call.
  std::unique_ptr<TrustStoreVellum> with;
  {
    ScopedLogRecorder log;
    with = TrustStoreVellum::Create(data);
    // Using the switch is never silent: it weakens the root store.
    EXPECT_EQ(log.Count(base::LOGGING_WARNING,
                        "root-store constraints overridden by "
                        "--test-vrs-constraints"),
              1);
  }
  const auto sets = with->ConstraintsForRoot(root.get());
  ASSERT_EQ(sets.size(), 1u);  // one empty set in place of the compiled one
  EXPECT_TRUE(sets[0].permitted_dns_names.empty());
  // The metric's identifier never comes from the switch.
  EXPECT_EQ(with->GetHistogramId({root}), 9);
}

}  // namespace
}  // namespace net
