#include "services/network/loader/file_opener_for_upload.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "services/network/loader/upload_test_support.h"

namespace network {
namespace {

class FileOpenerForUploadTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    base::ThreadPool::CreateAndStartInstance("FileOpenerForUploadTest");
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    client_ = std::make_unique<test::FakeNetworkContextClient>();
  }
  void TearDown() override {
    opener_.reset();
    Settle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // Files named by their index, holding their index.
  std::vector<base::FilePath> MakeFiles(int count) {
    std::vector<base::FilePath> paths;
    for (int i = 0; i < count; ++i) {
      paths.push_back(temp_dir_.GetPath().Append(std::to_string(i)));
      CHECK(base::WriteFile(paths.back(), std::to_string(i)));
    }
    return paths;
  }
  void MakeOpener(
      std::vector<base::FilePath> paths,
      lumom::OriginatingProcessId process = lumom::BrowserProcessMarker{}) {
    opener_ = std::make_unique<FileOpenerForUpload>(
        std::move(paths), url::CanonicalURL("http://127.0.0.1:8/form"), process,
        client_->proxy(),
        base::BindSingleUse(
            [](FileOpenerForUploadTest* test, int32_t error,
               std::vector<base::File> files) {
              test->result_ = error;
              test->files_ = std::move(files);
            },
            this));
  }
  // Runs this thread and the pool until both are idle.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      base::RunLoop().RunUntilIdle();
      base::ThreadPool::Get()->FlushForTesting();
    }
  }
  int OpenHere() { return test::OpenFilesUnder(temp_dir_.GetPath()); }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  base::ScopedTempDir temp_dir_;
  std::unique_ptr<test::FakeNetworkContextClient> client_;
  std::unique_ptr<FileOpenerForUpload> opener_;
  std::optional<int32_t> result_;
  std::vector<base::File> files_;
};

TEST_F(FileOpenerForUploadTest, OneHundredThirtyFilesComeInThreeBatches) {
  MakeOpener(MakeFiles(130));
  opener_->Start();
  Settle();
  EXPECT_EQ(client_->batch_sizes, (std::vector<size_t>{64, 64, 2}));
  ASSERT_EQ(result_, net::OK);
  ASSERT_EQ(files_.size(), 130u);
  for (int i = 0; i < 130; ++i) {
    char text[8] = {};
    ASSERT_GT(files_[i].Read(0, text, sizeof(text)), 0) << i;
    EXPECT_EQ(std::string(text), std::to_string(i));
  }
  EXPECT_TRUE(client_->last.async);
  EXPECT_EQ(client_->last.url, "http://127.0.0.1:8/form");
  EXPECT_EQ(
      client_->last.paths,
      (std::vector<std::string>{temp_dir_.GetPath().Append("128").value(),
                                temp_dir_.GetPath().Append("129").value()}));
  // The files handed over stay open with their new owner.
  opener_.reset();
  Settle();
  EXPECT_EQ(OpenHere(), 130);
  files_.clear();
  EXPECT_EQ(OpenHere(), 0);
}

TEST_F(FileOpenerForUploadTest, TheRequestingProcessTravelsAsItsRecord) {
  const lumom::OriginatingProcessId processes[] = {
      lumom::BrowserProcessMarker{}, lumom::ChildProcessIdRecord{0},
      lumom::ChildProcessIdRecord{42}};
  for (const lumom::OriginatingProcessId& process : processes) {
    client_->batch_sizes.clear();
    MakeOpener(MakeFiles(1), process);
    opener_->Start();
    Settle();
    ASSERT_EQ(client_->batch_sizes.size(), 1u);
    EXPECT_EQ(client_->last.process_id, process);
  }
}

TEST_F(FileOpenerForUploadTest, FailedBatchesCloseEveryFileOffTheSequence) {
  struct Case {
    const char* name;
    int32_t error;
    int files_in_reply;
    int32_t result;
  } cases[] = {
      {"an error", net::ERR_ACCESS_DENIED, 0, net::ERR_ACCESS_DENIED},
      {"an error with files", net::ERR_ACCESS_DENIED, 3,
       net::ERR_ACCESS_DENIED},
      {"63 files for 64", net::OK, 63, net::ERR_FAILED},
      {"a code that is no error", 5, 64, net::ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    result_.reset();
    client_->hold_requests = true;
    client_->held.clear();
    const std::vector<base::FilePath> paths = MakeFiles(128);
    MakeOpener(paths);
    opener_->Start();
    Settle();
    // The first batch opens.
    ASSERT_EQ(client_->held.size(), 1u);
    test::FakeNetworkContextClient::Answer(std::move(client_->held[0].callback),
                                           client_->held[0].paths);
    Settle();
    ASSERT_EQ(client_->held.size(), 2u);
    EXPECT_EQ(OpenHere(), 64);
    // The second fails.
    std::vector<std::string> reply = client_->held[1].paths;
    reply.resize(static_cast<size_t>(c.files_in_reply));
    test::FakeNetworkContextClient::Answer(std::move(client_->held[1].callback),
                                           reply, c.error);
    Settle();
    EXPECT_EQ(result_, c.result);
    EXPECT_TRUE(files_.empty());
    // The reply's files are closed at once; the first batch's when the
    // opener goes.
    EXPECT_EQ(OpenHere(), 64);
    opener_.reset();
    Settle();
    EXPECT_EQ(OpenHere(), 0);
  }
}

TEST_F(FileOpenerForUploadTest, AReplyAfterTheOpenerWentIsClosed) {
  client_->hold_requests = true;
  MakeOpener(MakeFiles(2));
  opener_->Start();
  Settle();
  ASSERT_EQ(client_->held.size(), 1u);
  opener_.reset();
  test::FakeNetworkContextClient::Answer(std::move(client_->held[0].callback),
                                         client_->held[0].paths);
  Settle();
  EXPECT_FALSE(result_);
  EXPECT_EQ(OpenHere(), 0);
}

TEST_F(FileOpenerForUploadTest, AClientThatGoesAwayUnansweredFailsTheOpening) {
  client_->hold_requests = true;
  MakeOpener(MakeFiles(2));
  opener_->Start();
  Settle();
  ASSERT_EQ(client_->held.size(), 1u);
  client_->held.clear();
  client_->CloseReceiver();
  Settle();
  EXPECT_EQ(result_, net::ERR_FAILED);
}

}  // namespace
}  // namespace network
