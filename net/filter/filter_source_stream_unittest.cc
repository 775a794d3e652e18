/*
 * Drives FilterSourceStream with a trivial filter over a scripted upstream, to see when it reads
 * the upstream, when it serves left-over input, and how ends and errors come out. The filter logs
 * the input sizes it is offered and the script logs the sizes asked of it, so a test can tell
 * which of the two served a read.
 */
#include "net/filter/filter_source_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/filter/scripted_source_stream_for_testing.h"

namespace net {
namespace {

// Upper-cases its input, at most `max_output` bytes per call, and records
// how much input each call was offered.
class UppercaseFilter : public FilterSourceStream {
 public:
  UppercaseFilter(std::unique_ptr<SourceStream> upstream, int max_output)
      : FilterSourceStream(ContentCodingType::kGzip, std::move(upstream)),
        max_output_(max_output) {}

  std::vector<int> offered;

 private:
  int FilterData(NetBuffer* output, int output_size, NetBuffer* input,
                 int input_size, int* consumed, bool) override {
    offered.push_back(input_size);
    // A max_output_ below the input size leaves part of the input unused, which is how the tests
    // create left-overs. With no input, n is 0 and nothing stays unused, as a 0 result requires.
    const int n = std::min({output_size, input_size, max_output_});
    for (int i = 0; i < n; ++i) {
      char c = input->data()[i];
      output->data()[i] =
          (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    *consumed = n;
    return n;
  }
  std::string TypeName() const override { return "UPPER"; }

  const int max_output_;
};

struct Fixture {
  explicit Fixture(int max_output = 1 << 20) {
    auto owned = std::make_unique<ScriptedSourceStream>();
    // The filter takes ownership below; this pointer is kept for scripting and is good only while
    // the filter holds its upstream.
    upstream = owned.get();
    filter = std::make_unique<UppercaseFilter>(std::move(owned), max_output);
  }
  ScriptedSourceStream* upstream;
  std::unique_ptr<UppercaseFilter> filter;
};

// For reads expected to finish at once: the callback is empty, so a read that went pending would
// have no way to report.
int ReadNow(SourceStream* stream, NetBuffer* buffer, int size) {
  return stream->Read(buffer, size, NetCompletionCallback());
}

TEST(FilterSourceStreamTest, ReadsTheWholeInputBufferAndServesLeftOversFirst) {
  Fixture f(/*max_output=*/3);
  f.upstream->AddData("abcdefg");
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(100);
  EXPECT_EQ(3, ReadNow(f.filter.get(), buffer.get(), 100));
  EXPECT_EQ("ABC", std::string(buffer->data(), 3));
  EXPECT_EQ(std::vector<int>{FilterSourceStream::kInputBufferSize},
            f.upstream->requested_sizes());
  // The rest comes from the left-over input, without another upstream read.
  EXPECT_EQ(3, ReadNow(f.filter.get(), buffer.get(), 100));
  EXPECT_EQ(1, ReadNow(f.filter.get(), buffer.get(), 100));
  EXPECT_EQ("G", std::string(buffer->data(), 1));
  EXPECT_EQ(1u, f.upstream->requested_sizes().size());
  // Seven bytes offered and three used leave four, then one. This is checked before the reads
  // below, which add entries of 0.
  EXPECT_EQ((std::vector<int>{7, 4, 1}), f.filter->offered);
  // Then the upstream's end is the stream's end.
  EXPECT_TRUE(f.filter->HasMoreBytes());
  // The filter is first offered empty input and returns 0; only then is the upstream asked, and
  // its 0 marks the end.
  EXPECT_EQ(0, ReadNow(f.filter.get(), buffer.get(), 100));
  EXPECT_FALSE(f.filter->HasMoreBytes());
  EXPECT_EQ(0, ReadNow(f.filter.get(), buffer.get(), 100));
}

// A read with no room answers 0 and leaves the waiting input for the next.
TEST(FilterSourceStreamTest, AReadOfNoBytesKeepsTheWaitingInput) {
  Fixture f(/*max_output=*/3);
  f.upstream->AddData("abcdefg");
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(100);
  EXPECT_EQ(3, ReadNow(f.filter.get(), buffer.get(), 100));
  // Read returns before it touches its state. Had the call reached the filter, 0 bytes out with
  // four still unused would fail the CHECK in DoFilterData.
  EXPECT_EQ(0, ReadNow(f.filter.get(), buffer.get(), 0));
  EXPECT_EQ(3, ReadNow(f.filter.get(), buffer.get(), 100));
  EXPECT_EQ("DEF", std::string(buffer->data(), 3));
  EXPECT_EQ(1u, f.upstream->requested_sizes().size());
}

TEST(FilterSourceStreamTest, CompletesLaterReadsThroughTheCallback) {
  Fixture f;
  f.upstream->AddData("later", ScriptedSourceStream::Mode::kLater);
  f.upstream->AddResult(0, ScriptedSourceStream::Mode::kLater);
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(100);
  std::vector<int> results;
  auto record = [&results] {
    return base::BindSingleUse(
        [](std::vector<int>* r, int rv) { r->push_back(rv); }, &results);
  };
  EXPECT_EQ(ERR_IO_PENDING, f.filter->Read(buffer.get(), 100, record()));
  EXPECT_TRUE(results.empty());
  f.upstream->CompletePendingRead();
  EXPECT_EQ(std::vector<int>{5}, results);
  EXPECT_EQ("LATER", std::string(buffer->data(), 5));
  // Nothing is left over, so the filter's 0 leads on to the upstream, whose delayed end reaches
  // the callback as 0.
  EXPECT_EQ(ERR_IO_PENDING, f.filter->Read(buffer.get(), 100, record()));
  f.upstream->CompletePendingRead();
  EXPECT_EQ((std::vector<int>{5, 0}), results);
}

TEST(FilterSourceStreamTest, AnUpstreamErrorIsRepeatedByEveryLaterRead) {
  // An error given at once returns through Read's own loop, a later one through OnIoComplete. Both
  // pass DoReadDataComplete, which stores the error for the reads that follow.
  for (auto mode :
       {ScriptedSourceStream::Mode::kNow, ScriptedSourceStream::Mode::kLater}) {
    Fixture f;
    f.upstream->AddData("abc");
    f.upstream->AddResult(ERR_CONNECTION_RESET, mode);
    NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(100);
    std::string out;
    EXPECT_EQ(ERR_CONNECTION_RESET,
              ReadAllForTesting(f.filter.get(), 100, &out, f.upstream));
    EXPECT_EQ("ABC", out);
    // An error marks the upstream as ended too, so HasMoreBytes alone does not tell a broken body
    // from a complete one.
    EXPECT_FALSE(f.filter->HasMoreBytes());
    // Never a 0 that would pass the cut body off as complete, and no
    // further upstream reads.
    const size_t reads = f.upstream->requested_sizes().size();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ERR_CONNECTION_RESET,
                ReadNow(f.filter.get(), buffer.get(), 100));
    }
    EXPECT_EQ(reads, f.upstream->requested_sizes().size());
  }
}

TEST(FilterSourceStreamTest, DescribesTheChain) {
  auto inner = std::make_unique<UppercaseFilter>(
      std::make_unique<ScriptedSourceStream>(), 1);
  // The scripted stream adds no name of its own, so no comma leads the list.
  EXPECT_EQ("UPPER", inner->DescribeChain());
  UppercaseFilter outer(std::move(inner), 1);
  EXPECT_EQ("UPPER,UPPER", outer.DescribeChain());
}

}  // namespace
}  // namespace net
