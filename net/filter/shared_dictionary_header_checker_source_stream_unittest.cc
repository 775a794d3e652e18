#include "net/filter/shared_dictionary_header_checker_source_stream.h"

#include <array>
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

// A read made while the header is still arriving waits for the check and
// then gets the body, however the header's pieces arrive: both later, or
// the first later and the rest at once.
TEST(SharedDictionaryHeaderCheckerTest, AReadKeptDuringTheCheckGetsTheBody) {
  std::array<uint8_t, 32> hash;
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i);
  const std::string header = BrotliHeader(hash);
  for (const Mode rest : {Mode::kLater, Mode::kNow}) {
    SCOPED_TRACE(rest == Mode::kLater ? "rest later" : "rest at once");
    auto owned = std::make_unique<ScriptedSourceStream>();
    ScriptedSourceStream* upstream = owned.get();
    upstream->AddData(header.substr(0, 10), Mode::kLater);
    upstream->AddData(header.substr(10), rest);
    upstream->AddData("BODY");
    SharedDictionaryHeaderCheckerSourceStream checker(
        std::move(owned),
        SharedDictionaryHeaderCheckerSourceStream::HeaderKind::kBrotli, hash);
    NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(100);
    test::TestCompletionCallback read;
    ASSERT_EQ(ERR_IO_PENDING, checker.Read(buffer.get(), 100, read.callback()));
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
  auto owned = std::make_unique<ScriptedSourceStream>();
  ScriptedSourceStream* upstream = owned.get();
  upstream->AddData(BrotliHeader(other), Mode::kLater);
  SharedDictionaryHeaderCheckerSourceStream checker(
      std::move(owned),
      SharedDictionaryHeaderCheckerSourceStream::HeaderKind::kBrotli, hash);
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(100);
  test::TestCompletionCallback read;
  ASSERT_EQ(ERR_IO_PENDING, checker.Read(buffer.get(), 100, read.callback()));
  upstream->CompletePendingRead();
  ASSERT_TRUE(read.have_result());
  EXPECT_EQ(ERR_UNEXPECTED_CONTENT_DICTIONARY_HEADER, read.WaitForResult());
}

}  // namespace
}  // namespace net
