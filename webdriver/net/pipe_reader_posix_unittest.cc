#include "webdriver/net/pipe_reader_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/files/scoped_file.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"

namespace webdriver {
namespace {

// A read that waits for readiness first reports nothing while the pipe is
// empty, then the bytes written later, and the end of the stream once the
// writer has closed; bytes already in the pipe are not lost either.
TEST(PipeReaderPosixTest, ReadWhenReadableDeliversWhatArrivesAfterTheWait) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  base::ScopedFile write_end(fds[1]);
  PipeReaderPosix reader;
  ASSERT_EQ(net::OK, reader.Open(base::ScopedFile(fds[0])));
  net::NetBufferRef<net::SizedNetBuffer> buffer = net::SizedNetBuffer::Create(64);

  // Waits until the read's callback has run; its result, or none.
  auto read_when_readable = [&](bool expect_at_once) {
    std::optional<int> result;
    base::RunLoop loop;
    base::SingleUseClosure quit = loop.QuitClosure();
    const int started = reader.ReadWhenReadable(
        buffer.get(), 64,
        base::BindSingleUse(
            [](std::optional<int>* out, base::SingleUseClosure done, int value) {
              *out = value;
              std::move(done).Run();
            },
            &result, std::move(quit)));
    EXPECT_EQ(net::ERR_IO_PENDING, started);
    if (!expect_at_once) {
      base::RunLoop().RunUntilIdle();
      EXPECT_FALSE(result) << "a read ran on an empty pipe";
      EXPECT_EQ(3, write(write_end.Get(), "abc", 3));
    }
    loop.Run();
    return result;
  };

  std::optional<int> first = read_when_readable(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(3, *first);
  EXPECT_EQ("abc", std::string(buffer->data(), 3));

  // Written before the wait: the watch reports it at once.
  ASSERT_EQ(2, write(write_end.Get(), "de", 2));
  std::optional<int> second = read_when_readable(true);
  ASSERT_TRUE(second);
  EXPECT_EQ(2, *second);
  EXPECT_EQ("de", std::string(buffer->data(), 2));

  write_end.Reset();
  std::optional<int> last = read_when_readable(true);
  ASSERT_TRUE(last);
  EXPECT_EQ(net::ERR_CONNECTION_CLOSED, *last);
}

}  // namespace
}  // namespace webdriver
