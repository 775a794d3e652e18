#include "services/network/shared_dictionary/shared_dictionary_data_pipe_writer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include <gtest/gtest.h>

namespace network {
namespace {

class RecordingWriter : public DictionaryWriter {
 public:
  void Append(std::string_view bytes) override { data.append(bytes); }
  void Finish() override { ++finished; }
  std::string data;
  int finished = 0;
};

bool PeerClosed(const lumo::ScopedHandle& handle) {
  LumoHandleSignalsState state{};
  lumo::SystemThunks::QueryHandleSignalsState(handle.get(), &state);
  return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
}

class SharedDictionaryDataPipeWriterTest : public testing::Test {
 protected:
  SharedDictionaryDataPipeWriterTest() {
    lumo::test::UseCoreThunks();
    const uint32_t options[4] = {16, 0, 1, 64 * 1024};
    LumoHandle p = 0, c = 0;
    CHECK_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    network_producer_.reset(p);
    client_consumer_.reset(c);
    writer_ = std::make_shared<RecordingWriter>();
    pipe_writer_ = SharedDictionaryDataPipeWriter::Create(
        client_consumer_, writer_,
        base::BindSingleUse(
            [](SharedDictionaryDataPipeWriterTest* test, bool success) {
              test->results_.push_back(success);
              // The owner destroys the pipe writer in its callback.
              test->pipe_writer_.reset();
            },
            this));
    CHECK(pipe_writer_);
    watch_ = writer_;
    writer_.reset();
  }

  // Writes all of `bytes` into the network side, reading the client side
  // whenever the pipes are full.
  void Send(const std::string& bytes) {
    size_t offset = 0;
    while (offset < bytes.size()) {
      uint32_t size = static_cast<uint32_t>(bytes.size() - offset);
      const LumoResult result = lumo::SystemThunks::WriteData(
          network_producer_.get(), bytes.data() + offset, &size, nullptr);
      if (result == LUMO_RESULT_OK) {
        offset += size;
      } else {
        ASSERT_EQ(result, LUMO_RESULT_SHOULD_WAIT);
      }
      env_.RunUntilIdle();
      ReadClient();
    }
    env_.RunUntilIdle();
  }

  // Reads what the client side holds; false once the body ended.
  bool ReadClient() {
    char buffer[8192];
    while (true) {
      uint32_t size = sizeof(buffer);
      const LumoResult result = lumo::SystemThunks::ReadData(
          client_consumer_.get(), nullptr, buffer, &size);
      if (result == LUMO_RESULT_SHOULD_WAIT) return true;
      if (result != LUMO_RESULT_OK) return false;
      received_.append(buffer, size);
      env_.RunUntilIdle();
    }
  }

  RecordingWriter* writer() { return watch_.get(); }

  base::MockTimeEnvironment env_;
  lumo::ScopedHandle network_producer_;
  lumo::ScopedHandle client_consumer_;
  std::shared_ptr<RecordingWriter> writer_;
  std::shared_ptr<RecordingWriter> watch_;
  std::unique_ptr<SharedDictionaryDataPipeWriter> pipe_writer_;
  std::vector<bool> results_;
  std::string received_;
};

std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

TEST_F(SharedDictionaryDataPipeWriterTest, CopyThenLoadSuccessStores) {
  // More than the client pipe holds, so the copy waits for the client.
  const std::string body = Body(SharedDictionaryDataPipeWriter::kPipeCapacity +
                                300000);
  Send(body);
  network_producer_.reset();
  env_.RunUntilIdle();
  EXPECT_FALSE(ReadClient());
  EXPECT_EQ(received_, body);
  // The copy is done; the writer waits for the load.
  EXPECT_TRUE(results_.empty());
  ASSERT_TRUE(pipe_writer_);
  EXPECT_EQ(writer()->finished, 0);
  pipe_writer_->OnLoadCompleted(true);
  EXPECT_EQ(results_, std::vector<bool>{true});
  EXPECT_FALSE(pipe_writer_);
  EXPECT_EQ(writer()->data, body);
  EXPECT_EQ(writer()->finished, 1);
  // The writer reference was released.
  EXPECT_EQ(watch_.use_count(), 1);
}

TEST_F(SharedDictionaryDataPipeWriterTest, LoadSuccessThenCopyStores) {
  pipe_writer_->OnLoadCompleted(true);
  EXPECT_TRUE(results_.empty());
  Send("dictionary body");
  EXPECT_TRUE(results_.empty());
  network_producer_.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(results_, std::vector<bool>{true});
  EXPECT_FALSE(ReadClient());
  EXPECT_EQ(received_, "dictionary body");
  EXPECT_EQ(writer()->data, "dictionary body");
  EXPECT_EQ(writer()->finished, 1);
}

TEST_F(SharedDictionaryDataPipeWriterTest, CopySuccessThenLoadFailureAbandons) {
  Send("partial");
  network_producer_.reset();
  env_.RunUntilIdle();
  EXPECT_TRUE(results_.empty());
  pipe_writer_->OnLoadCompleted(false);
  EXPECT_EQ(results_, std::vector<bool>{false});
  EXPECT_EQ(writer()->finished, 0);
  EXPECT_EQ(watch_.use_count(), 1);
}

TEST_F(SharedDictionaryDataPipeWriterTest, LoadFailureWhileCopyingEndsAtOnce) {
  Send("some bytes");
  pipe_writer_->OnLoadCompleted(false);
  EXPECT_EQ(results_, std::vector<bool>{false});
  EXPECT_FALSE(pipe_writer_);
  EXPECT_EQ(writer()->finished, 0);
  // Destruction closed both pipes: the client sees what was copied, then
  // the end, and the network side sees its reader gone.
  EXPECT_FALSE(ReadClient());
  EXPECT_EQ(received_, "some bytes");
  EXPECT_TRUE(PeerClosed(network_producer_));
}

TEST_F(SharedDictionaryDataPipeWriterTest, ClientClosingEarlyAbandons) {
  Send("first");
  client_consumer_.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(results_, std::vector<bool>{false});
  EXPECT_FALSE(pipe_writer_);
  EXPECT_EQ(writer()->finished, 0);
  EXPECT_TRUE(PeerClosed(network_producer_));
}

TEST_F(SharedDictionaryDataPipeWriterTest, ClientClosingBeforeLoadFailureRunsOnce) {
  // The callback here does not destroy the pipe writer, so later reports
  // reach a finished writer and must do nothing.
  lumo::ScopedHandle producer, consumer;
  const uint32_t options[4] = {16, 0, 1, 1024};
  LumoHandle p = 0, c = 0;
  ASSERT_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
  producer.reset(p);
  consumer.reset(c);
  auto writer = std::make_shared<RecordingWriter>();
  int calls = 0;
  auto pipe_writer = SharedDictionaryDataPipeWriter::Create(
      consumer, writer,
      base::BindSingleUse([](int* calls, bool) { ++*calls; }, &calls));
  ASSERT_TRUE(pipe_writer);
  consumer.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(calls, 1);
  pipe_writer->OnLoadCompleted(true);
  pipe_writer->OnLoadCompleted(false);
  env_.RunUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(writer->finished, 0);
}

}  // namespace
}  // namespace network
