// A data source over bytes in memory for the parser's tests: it answers at
// once or, when deferred, only when the test says so, and logs every read.

#ifndef COMPONENTS_WEB_PACKAGE_TEST_FAKE_DATA_SOURCE_H_
#define COMPONENTS_WEB_PACKAGE_TEST_FAKE_DATA_SOURCE_H_

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "components/web_package/bundle_data_source.h"

namespace web_package::test {

// Serves reads from a vector and notes each one in an optional log that the caller owns, may leave
// null and must keep alive as long as the source. Deferral applies to reads alone: length, random
// access and close are answered at once in either mode.
class FakeDataSource : public BundleDataSource {
 public:
  struct Log {
    std::vector<std::pair<uint64_t, uint64_t>> reads;
    bool closed = false;
  };

  FakeDataSource(std::vector<uint8_t> data, Log* log,
                 bool random_access = false, bool deferred = false)
      : data_(std::move(data)),
        log_(log),
        random_access_(random_access),
        deferred_(deferred) {}

  void Read(uint64_t offset, uint64_t length, ReadCallback callback) override {
    if (log_) log_->reads.emplace_back(offset, length);
    std::optional<std::vector<uint8_t>> bytes;
    // An offset equal to the size gives an empty vector, and one beyond it gives nullopt. A read
    // that runs over the end is cut short: of 10 bytes, offset 8 with length 5 returns 2.
    if (offset <= data_.size()) {
      const uint64_t end = std::min<uint64_t>(data_.size(), offset + length);
      bytes.emplace(data_.begin() + offset, data_.begin() + end);
    }
    if (deferred_) {
      pending_.emplace_back(std::move(callback), std::move(bytes));
      return;
    }
    std::move(callback).Run(std::move(bytes));
  }
  void Length(LengthCallback callback) override {
    std::move(callback).Run(static_cast<int64_t>(data_.size()));
  }
  void IsRandomAccess(IsRandomAccessCallback callback) override {
    std::move(callback).Run(random_access_);
  }
  void Close(base::SingleUseClosure callback) override {
    if (log_) log_->closed = true;
    std::move(callback).Run();
  }

  // Answers the reads held back so far.
  void AnswerPending() {
    // The list is moved out first because a callback may start another read, which would add to
    // pending_ during the loop. Such a read waits for the next call.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [callback, bytes] : pending)
      std::move(callback).Run(std::move(bytes));
  }

 private:
  std::vector<uint8_t> data_;
  Log* log_;
  bool random_access_;
  bool deferred_;
  std::vector<std::pair<ReadCallback, std::optional<std::vector<uint8_t>>>>
      pending_;
};

}  // namespace web_package::test

#endif  // COMPONENTS_WEB_PACKAGE_TEST_FAKE_DATA_SOURCE_H_
