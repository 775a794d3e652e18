#include "services/network/web_bundle/bundle_data_source.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/test/mock_time_task_runner.h"
#include "components/web_package/web_bundle_parser.h"
#include "gtest/gtest.h"

namespace network {
namespace {

constexpr uint64_t kQuota = 10 * 1024 * 1024;

class CountingQuota : public BundleMemoryQuotaConsumer {
 public:
  explicit CountingQuota(std::vector<uint64_t>* asked) : asked_(asked) {}
  bool AllocateMemory(uint64_t n) override {
    asked_->push_back(n);
    if (used_ + n > kQuota) return false;
    used_ += n;
    return true;
  }

 private:
  uint64_t used_ = 0;
  std::vector<uint64_t>* asked_;
};

class BundleDataSourceTest : public ::testing::Test {
 protected:
  BundleDataSourceTest()
      : runner_(new base::MockTimeTaskRunner()), scope_(runner_) {
    source_ = std::make_unique<BundleDataSource>(
        std::make_unique<CountingQuota>(&asked_),
        base::BindSingleUse([](int* n) { ++*n; }, &quota_exceeded_),
        base::BindSingleUse([](int* n) { ++*n; }, &completed_));
  }

  struct ReadResult {
    bool answered = false;
    std::optional<std::vector<uint8_t>> bytes;
  };
  ReadResult* Read(uint64_t offset, uint64_t length) {
    results_.push_back(std::make_unique<ReadResult>());
    ReadResult* result = results_.back().get();
    source_->Read(offset, length,
                  base::BindSingleUse(
                      [](ReadResult* r, std::optional<std::vector<uint8_t>> b) {
                        r->answered = true;
                        r->bytes = std::move(b);
                      },
                      result));
    return result;
  }
  void Deliver(const std::string& text) {
    source_->OnDataAvailable({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }

  base::TaskRunnerRef<base::MockTimeTaskRunner> runner_;
  base::CurrentSequencedRunnerScope scope_;
  std::vector<uint64_t> asked_;
  int quota_exceeded_ = 0;
  int completed_ = 0;
  std::unique_ptr<BundleDataSource> source_;
  std::vector<std::unique_ptr<ReadResult>> results_;
};

std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(null)";
}

TEST_F(BundleDataSourceTest, ReadsWaitForTheirBytesOrTheEnd) {
  ReadResult* early = Read(2, 4);
  ReadResult* past_end = Read(6, 10);
  Deliver("abc");
  EXPECT_FALSE(early->answered);
  Deliver("def");
  ASSERT_TRUE(early->answered);
  EXPECT_EQ(Text(early->bytes), "cdef");
  EXPECT_FALSE(past_end->answered);
  EXPECT_EQ(Text(Read(0, 2)->bytes), "ab");
  source_->OnDataComplete();
  // After the end: what exists, and a present empty array past it.
  ASSERT_TRUE(past_end->answered);
  EXPECT_EQ(Text(past_end->bytes), "");
  EXPECT_EQ(Text(Read(4, 100)->bytes), "ef");
  EXPECT_EQ(completed_, 0);  // posted, not run
  runner_->RunUntilIdle();
  EXPECT_EQ(completed_, 1);

  int64_t length = 0;
  bool random = true;
  source_->Length(base::BindSingleUse([](int64_t* out, int64_t v) { *out = v; }, &length));
  source_->IsRandomAccess(base::BindSingleUse([](bool* out, bool v) { *out = v; }, &random));
  EXPECT_EQ(length, -1);
  EXPECT_FALSE(random);
}

TEST_F(BundleDataSourceTest, QuotaRefusalFailsWaitersAndEveryLaterDelivery) {
  const std::string big(kQuota - 1, 'x');
  Deliver(big);
  Deliver("y");  // exactly the quota
  EXPECT_EQ(source_->buffer().size(), kQuota);
  ReadResult* waiting = Read(kQuota - 1, 5);
  Deliver("z");  // one byte more: refused
  ASSERT_TRUE(waiting->answered);
  EXPECT_EQ(Text(waiting->bytes), "");
  EXPECT_EQ(source_->buffer().size(), kQuota);
  // A later delivery is refused too, without asking the quota again, so no
  // byte lands at the position of the dropped one.
  Deliver("w");
  EXPECT_EQ(asked_.size(), 3u);
  EXPECT_EQ(source_->buffer().size(), kQuota);
  runner_->RunUntilIdle();
  EXPECT_EQ(quota_exceeded_, 1);
}

// The bundle parser reading through the data source while bytes trickle in.
TEST_F(BundleDataSourceTest, FeedsTheBundleParser) {
  auto owned = std::make_unique<BundleDataSource>(
      std::make_unique<CountingQuota>(&asked_), base::SingleUseClosure(),
      base::SingleUseClosure());
  BundleDataSource* source = owned.get();
  web_package::WebBundleParser parser(std::move(owned), url::CanonicalURL(),
                                      base::BindReusable([](std::string_view) {}));
  std::optional<web_package::BundleParseError> error;
  bool answered = false;
  parser.ParseMetadata(std::nullopt,
                       base::BindSingleUse(
                           [](bool* a, std::optional<web_package::BundleParseError>* e,
                              std::optional<web_package::BundleMetadata>,
                              std::optional<web_package::BundleParseError> err) {
                             *a = true;
                             *e = std::move(err);
                           },
                           &answered, &error));
  // Not random access: the head is read from offset 0 and waits.
  EXPECT_FALSE(answered);
  const uint8_t head[] = {0x84};
  source->OnDataAvailable(head);
  EXPECT_FALSE(answered);
  source->OnDataComplete();
  ASSERT_TRUE(answered);
  EXPECT_EQ(error->message, "Wrong magic bytes.");
}

}  // namespace
}  // namespace network
