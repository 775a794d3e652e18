#include "net/filter/shared_dictionary_header_checker_source_stream.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/filter/scripted_source_stream_for_testing.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using Mode = ScriptedSourceStream::Mode;

// A dictionary-compressed body's brotli header for `hash`: the magic, then
// the hash.
std::string BrotliHeader(const std::array<uint8_t, 32>& hash) {
  std::string header("\xFF\x44\x43\x42", 4);
  header.append(reinterpret_cast<const char*>(hash.data()), hash.size());
  return header;
}

// A checker for `hash` over a stream scripted by `script` (the checker
// starts reading its header at once), which it hands out.
std::unique_ptr<SharedDictionaryHeaderCheckerSourceStream> Checker(
    const std::array<uint8_t, 32>& hash,
    const std::function<void(ScriptedSourceStream&)>& script,
    ScriptedSourceStream** upstream) {
  auto owned = std::make_unique<ScriptedSourceStream>();
  script(*owned);
  *upstream = owned.get();
  return std::make_unique<SharedDictionaryHeaderCheckerSourceStream>(
      std::move(owned),
      SharedDictionaryHeaderCheckerSourceStream::HeaderKind::kBrotli, hash);
}

// A read made while the header is still arriving waits for the check and
// then gets the body, however the header's pieces arrive: both later, or
// the first later and the rest at once.
TEST(SharedDictionaryHeaderCheckerTest, AReadKeptDuringTheCheckGetsTheBody) {
  std::array<uint8_t, 32> hash;
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i);
  const std::string header = BrotliHeader(hash);
  for (const Mode rest : {Mode::kLater, Mode::kNow}) {
    SCOPED_TRACE(rest == Mode::kLater ? "rest later" : "rest at once");
    ScriptedSourceStream* upstream = nullptr;
    auto checker = Checker(
        hash,
        [&](ScriptedSourceStream& stream) {
          stream.AddData(header.substr(0, 10), Mode::kLater);
          stream.AddData(header.substr(10), rest);
          stream.AddData("BODY");
        },
        &upstream);
    NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(100);
    test::TestCompletionCallback read;
    ASSERT_EQ(ERR_IO_PENDING, checker->Read(buffer.get(), 100, read.callback()));
    upstream->CompletePendingRead();
    if (rest == Mode::kLater) upstream->CompletePendingRead();
    ASSERT_TRUE(read.have_result()) << "the kept read was never resumed";
    EXPECT_EQ(4, read.WaitForResult());
    EXPECT_EQ("BODY", std::string(buffer->data(), 4));
  }
}

// A header that does not name the dictionary fails the kept read.
TEST(SharedDictionaryHeaderCheckerTest, AnotherDictionaryFailsTheRead) {
  std::array<uint8_t, 32> hash{};
  std::array<uint8_t, 32> other{};
  other[0] = 1;
  ScriptedSourceStream* upstream = nullptr;
  auto checker = Checker(
      hash,
      [&](ScriptedSourceStream& stream) {
        stream.AddData(BrotliHeader(other), Mode::kLater);
      },
      &upstream);
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(100);
  test::TestCompletionCallback read;
  ASSERT_EQ(ERR_IO_PENDING, checker->Read(buffer.get(), 100, read.callback()));
  upstream->CompletePendingRead();
  ASSERT_TRUE(read.have_result());
  EXPECT_EQ(ERR_UNEXPECTED_CONTENT_DICTIONARY_HEADER, read.WaitForResult());
}

}  // namespace
}  // namespace net
