/*
 * Drives FileNetLogObserver through real files in a temporary directory and checks the bytes it
 * leaves there. Each test registers an observer with the fixture's private log, adds entries on
 * the test thread and then ends the log through Stop or by destroying the observer. File work runs
 * on a thread pool, so a test waits for it before it reads anything: Stop returns once the file is
 * complete, and FlushForTesting lets posted writes run while logging goes on. Finished logs are
 * parsed by the JSON reader and, in nearly all tests, by Python as a second opinion.
 */
#include "net/log/file_net_log_observer.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/log/net_log.h"
#include "net/log/net_log_values.h"
#include "net/log/sourced_net_log.h"

namespace net {
namespace {

// The output of `command` and whether it exited with status 0.
bool RunCommand(const std::string& command, std::string* output) {
  // popen hands the command to a shell, so redirections and && work; the pipe carries standard
  // output only.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  size_t n;
  output->clear();
  // Reads until fread returns 0, so output longer than the buffer is collected in pieces.
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output->append(buffer, n);
  // pclose waits for the command and returns its wait status, which is 0 only after a normal exit
  // with status 0.
  return pclose(pipe) == 0;
}

// The file must be one JSON document for an independent parser.
void ExpectJsonToolAccepts(const base::FilePath& path) {
  // The tool's own output is discarded, so "ok" can come only from the echo, which runs when the
  // tool exits with 0.
  std::string output;
  EXPECT_TRUE(RunCommand("python3 -m json.tool '" + path.value() +
                             "' >/dev/null 2>&1 && echo ok",
                         &output) &&
              output == "ok\n")
      << "python3 -m json.tool rejects " << path.value();
}

// A failed read is recorded with EXPECT, since ASSERT can't be used in a function that returns a
// value; the caller then carries on with whatever was read.
std::string ReadFile(const base::FilePath& path) {
  std::string contents;
  EXPECT_TRUE(base::ReadFileToString(path, &contents)) << path.value();
  return contents;
}

// The size test comes first because the subtraction is unsigned: a text of 2 bytes and a suffix of
// 3 would wrap to a huge position.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The error_code overloads make a missing directory yield an empty set instead of an exception. A
// set is used because directory order is unspecified.
std::set<std::string> DirectoryEntries(const base::FilePath& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir.value(), error), end;
       !error && it != end; it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Gives each test its own pool, directory and log. Observers are locals of the test bodies, so
// they are gone before TearDown flushes the pool and before log_ is destroyed.
class FileNetLogObserverTest : public testing::Test {
 protected:
  void SetUp() override {
    // The pool must exist before an observer is created, because the file work runs on it.
    base::ThreadPool::CreateAndStartInstance("FileNetLogObserverTest");
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    log_path_ = temp_dir_.GetPath().Append("net.json");
    inprogress_dir_ = temp_dir_.GetPath().Append("net.json.inprogress");
  }
  void TearDown() override {
    // Lets deletions posted by destroyed observers run before the pool goes.
    base::ThreadPool::Get()->FlushForTesting();
    // Leaves no instance behind, so the next test's SetUp can create its own.
    base::ThreadPool::SetInstance(nullptr);
  }

  base::File OpenOutput() {
    // Truncating matters when one test logs twice to the same path, as the loop over capture modes
    // does.
    base::File file(log_path_, base::File::FLAG_CREATE_OR_TRUNCATE |
                                   base::File::FLAG_WRITE);
    EXPECT_TRUE(base::FileIsValid(file));
    return file;
  }

  // The observer is returned already registered with log_. Null constants make it write the
  // default ones.
  std::unique_ptr<FileNetLogObserver> StartUnbounded(NetLogCaptureMode mode) {
    auto observer =
        FileNetLogObserver::CreateUnbounded(OpenOutput(), mode, nullptr);
    observer->StartObserving(&log_);
    return observer;
  }
  // `total` is shared by the ring of 10 event files, so 3000 means about 300 bytes for each.
  std::unique_ptr<FileNetLogObserver> StartBounded(uint64_t total) {
    auto observer =
        FileNetLogObserver::CreateBounded(inprogress_dir_, OpenOutput(), total,
                                          NetLogCaptureMode::kDefault, nullptr);
    observer->StartObserving(&log_);
    return observer;
  }

  // Adds an entry whose "i" parameter tells it apart, with `padding` bytes
  // of filler.
  void AddEntry(int i, size_t padding = 0) {
    base::DictValue params;
    base::DictSetInt(params, "i", i);
    // The padding follows "i", so a padded entry contains `{"i":14,` and a plain one `{"i":14}`;
    // the text searches in the tests depend on this difference.
    if (padding) base::DictSetString(params, "pad", std::string(padding, 'x'));
    log_.AddEntryNow(NetLogEventType::SOCKET_BYTES_SENT,
                     NetLogSource(NetLogSourceType::SOCKET, 1),
                     NetLogEventPhase::NONE, std::move(params));
  }

  void Stop(FileNetLogObserver* observer,
            std::unique_ptr<base::Value> polled_data = nullptr) {
    // The completion callback is run on this sequence, so the loop has to run for it to arrive.
    // When Run returns, the output file is complete.
    base::RunLoop run_loop;
    observer->StopObserving(std::move(polled_data), run_loop.QuitClosure());
    run_loop.Run();
  }

  // The "i" of every event in the finished file, in file order.
  std::vector<int> EventIds() {
    std::optional<base::DictValue> log =
        base::JsonReadDict(ReadFile(log_path_), 0);
    EXPECT_TRUE(log.has_value());
    std::vector<int> ids;
    if (!log) return ids;
    for (const base::Value& event : *base::DictFindList(*log, "events")) {
      // An event without an "i" parameter is reported as -1, so it still counts towards the size
      // of the result.
      ids.push_back(
          base::DictFindIntByPath(base::ValueGetDict(event), "params.i")
              .value_or(-1));
    }
    return ids;
  }

  // Declared first and so destroyed last; it lets the RunLoop in Stop work on the test thread.
  base::ThreadTaskExecutor executor_;
  base::ScopedTempDir temp_dir_;
  base::FilePath log_path_;
  base::FilePath inprogress_dir_;
  NetLog log_;
};

TEST_F(FileNetLogObserverTest, EmptyLogEndsRightAfterTheEventsHeader) {
  auto observer = StartUnbounded(NetLogCaptureMode::kDefault);
  Stop(observer.get());
  const std::string contents = ReadFile(log_path_);
  EXPECT_EQ(contents.rfind("{\"constants\":", 0), 0u);
  EXPECT_TRUE(EndsWith(contents, "},\n\"events\": [\n]}\n"))
      << contents.substr(contents.size() - 100);
  ExpectJsonToolAccepts(log_path_);

  std::optional<base::DictValue> log = base::JsonReadDict(contents, 0);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(*base::DictFindStringByPath(*log, "constants.logCaptureMode"),
            "Default");
  // Pins the number of event types in the constants, so a change to that table has to be matched
  // here.
  EXPECT_EQ(base::DictSize(
                *base::DictFindDictByPath(*log, "constants.logEventTypes")),
            627u);
}

TEST_F(FileNetLogObserverTest, UnboundedLogWithEntriesAndPolledData) {
  for (NetLogCaptureMode mode :
       {NetLogCaptureMode::kDefault, NetLogCaptureMode::kEverything}) {
    SCOPED_TRACE(NetLogCaptureModeName(mode));
    auto observer = StartUnbounded(mode);
    SourcedNetLog net_log =
        SourcedNetLog::Make(&log_, NetLogSourceType::SOCKET);
    // 40 entries go past the flush threshold of 15, so file writes may overlap with adding; the
    // order must hold all the same.
    for (int i = 0; i < 40; ++i) AddEntry(i);
    // The length is passed separately because the first byte is NUL. The bytes 00 22 7D 0A become
    // "ACJ9Cg==" in base64, which is searched for below.
    net_log.AddByteTransferEvent(NetLogEventType::SOCKET_BYTES_RECEIVED, 4,
                                 "\x00\"}\n");
    base::DictValue params;
    base::DictSetDouble(params, "byte_count", 3.0);
    // 5 << 32 is 21474836480, too large for 32 bits, and must still appear as a plain number.
    base::DictSet(params, "total_size", NetLogNumberValue(int64_t{5} << 32));
    log_.AddEntryNow(NetLogEventType::UPLOAD_DATA_STREAM_INIT, net_log.source(),
                     NetLogEventPhase::BEGIN, std::move(params));

    base::DictValue polled;
    base::DictSetDouble(polled, "ratio", 3.0);
    Stop(observer.get(),
         std::make_unique<base::Value>(base::ValueFromDict(std::move(polled))));

    const std::string contents = ReadFile(log_path_);
    ExpectJsonToolAccepts(log_path_);
    // The last entry has no comma before the closing bracket. Polled data keeps the double as 3.0,
    // while the same value in an entry is written as 3.
    EXPECT_TRUE(EndsWith(contents,
                         "\"type\":530}]"
                         ",\n\"polledData\": {\"ratio\":3.0}\n}\n"))
        << contents.substr(contents.size() - 200);
    // Entries write integral doubles as integers; 64-bit sizes stay numbers.
    EXPECT_NE(contents.find("\"byte_count\":3,"), std::string::npos);
    EXPECT_NE(contents.find("\"total_size\":21474836480}"), std::string::npos);
    // Socket payload only in kEverything.
    EXPECT_EQ(contents.find("\"bytes\":\"ACJ9Cg==\"") != std::string::npos,
              mode == NetLogCaptureMode::kEverything);
    std::vector<int> ids = EventIds();
    // 40 numbered entries plus the byte transfer and the upload entry. Those two have no "i" and
    // read as -1, so only the first 40 are compared.
    ASSERT_EQ(ids.size(), 42u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(ids[i], i);
  }
}

TEST_F(FileNetLogObserverTest, FifteenthEntryPostsAFlush) {
  auto observer = StartUnbounded(NetLogCaptureMode::kDefault);
  // Lets the opening text reach the disk first; otherwise the size taken next could be too small.
  base::ThreadPool::Get()->FlushForTesting();
  const size_t header_size = ReadFile(log_path_).size();
  // 14 entries are one short of the threshold, so the file must not grow yet.
  for (int i = 0; i < 14; ++i) AddEntry(i);
  base::ThreadPool::Get()->FlushForTesting();
  EXPECT_EQ(ReadFile(log_path_).size(), header_size);

  AddEntry(14);
  base::ThreadPool::Get()->FlushForTesting();
  const std::string flushed = ReadFile(log_path_);
  // Flushed entries end in a comma and a newline, so the file is not valid JSON until the stop
  // completes it.
  EXPECT_TRUE(EndsWith(flushed, "},\n"));
  EXPECT_NE(flushed.find("{\"i\":14}"), std::string::npos);

  // This entry stays in the queue after the flush, so the final count of 16 shows that stopping
  // writes the remainder.
  AddEntry(15);
  Stop(observer.get());
  ExpectJsonToolAccepts(log_path_);
  EXPECT_EQ(EventIds().size(), 16u);
}

TEST_F(FileNetLogObserverTest, CallbackRunsAfterTheFileIsComplete) {
  auto observer = StartUnbounded(NetLogCaptureMode::kDefault);
  AddEntry(0);
  base::RunLoop run_loop;
  bool complete_in_callback = false;
  observer->StopObserving(
      nullptr, base::BindSingleUse(
                   [](const base::FilePath* path, bool* complete,
                      base::SingleUseClosure quit) {
                     // The file is read inside the callback, as a later read would not prove that
                     // it was complete when the callback ran. The bound pointers refer to locals
                     // that outlive the loop.
                     std::string contents;
                     *complete = base::ReadFileToString(*path, &contents) &&
                                 EndsWith(contents, "]}\n") &&
                                 base::JsonReadDict(contents, 0).has_value();
                     std::move(quit).Run();
                   },
                   &log_path_, &complete_in_callback, run_loop.QuitClosure()));
  run_loop.Run();
  EXPECT_TRUE(complete_in_callback);
}

TEST_F(FileNetLogObserverTest, BoundedLogKeepsTheLastTenEventFiles) {
  // 10000 bytes in total: event files of 1000 bytes. Each padded entry
  // (about 1170 bytes) is longer than that, so every entry opens a file of
  // its own, yet 15 of them stay within the queue's budget of 20000.
  auto observer = StartBounded(10000);
  // Entry i lands in event file i % 10, so entries 10 to 14 replace 0 to 4 and file 4 ends up with
  // entry 14.
  for (int i = 0; i < 15; ++i) AddEntry(i, 1050);
  base::ThreadPool::Get()->FlushForTesting();

  // 15 entries were flushed: 15 event files opened, so the ring wrapped.
  std::set<std::string> expected = {"constants.json"};
  for (int i = 0; i < 10; ++i)
    expected.insert("event_file_" + std::to_string(i) + ".json");
  EXPECT_EQ(DirectoryEntries(inprogress_dir_), expected);
  // Until the log is stitched, the output file holds only a notice that points to the directory.
  const std::string notice = ReadFile(log_path_);
  EXPECT_EQ(notice.rfind("Logging is in progress writing data to:\n    " +
                             inprogress_dir_.value() + "\n\n",
                         0),
            0u);
  // Reused files were truncated: one entry each.
  const std::string newest =
      ReadFile(inprogress_dir_.Append("event_file_4.json"));
  EXPECT_NE(newest.find("{\"i\":14,"), std::string::npos);
  EXPECT_EQ(newest.find("\"i\":4,"), std::string::npos);

  // These ten stay below the flush threshold and are written by the stop. File 5 then holds the
  // oldest survivor, 15, and file 4 the newest, 24, so the stitched order must follow age and not
  // file number.
  for (int i = 15; i < 25; ++i) AddEntry(i, 1050);
  Stop(observer.get());
  EXPECT_FALSE(base::PathExists(inprogress_dir_));
  ExpectJsonToolAccepts(log_path_);
  std::vector<int> want;
  for (int i = 15; i < 25; ++i) want.push_back(i);
  EXPECT_EQ(EventIds(), want);
}

TEST_F(FileNetLogObserverTest, BoundedEventFilesCloseOnceTheyReachTheLimit) {
  // Event files of 300 bytes and entries of about 110 (the exact length
  // varies with the times), so each file takes several entries.
  auto observer = StartBounded(3000);
  for (int i = 0; i < 15; ++i) AddEntry(i);
  base::ThreadPool::Get()->FlushForTesting();
  const std::string first =
      ReadFile(inprogress_dir_.Append("event_file_0.json"));
  size_t lines = 0;
  size_t last_line_start = 0;
  // Finds where the last line begins: each newline moves the start to the next byte, except the
  // newline that ends the file.
  for (size_t pos = 0; pos < first.size(); ++pos) {
    if (first[pos] != '\n') continue;
    ++lines;
    if (pos + 1 < first.size()) last_line_start = pos + 1;
  }
  // With a single line the check of the soft limit below would say nothing.
  ASSERT_GE(lines, 2u);
  // Soft limit: below 300 bytes before its last entry, at least 300 after.
  EXPECT_LT(last_line_start, 300u);
  EXPECT_GE(first.size(), 300u);
  Stop(observer.get());
  ExpectJsonToolAccepts(log_path_);
  std::vector<int> want;
  // At about three entries a file, 15 entries fill some five of the ten files, so nothing is
  // overwritten and all of them are expected.
  for (int i = 0; i < 15; ++i) want.push_back(i);
  EXPECT_EQ(EventIds(), want);
}

TEST_F(FileNetLogObserverTest, BoundedQueueDropsTheOldestEntriesOverBudget) {
  // A budget of 2 x 1000 bytes and 14 unflushed entries of ~330 bytes:
  // only the newest few survive until the stop.
  auto observer = StartBounded(1000);
  // 14 entries avoid the flush at 15, so all of them compete for the queue's 2000 bytes. About six
  // of 330 bytes fit, hence the bound of 7 below.
  for (int i = 0; i < 14; ++i) AddEntry(i, 250);
  Stop(observer.get());
  ExpectJsonToolAccepts(log_path_);
  const std::vector<int> ids = EventIds();
  ASSERT_FALSE(ids.empty());
  EXPECT_LT(ids.size(), 7u);
  EXPECT_EQ(ids.back(), 13);
  // Dropping from the old end only leaves consecutive numbers without a gap.
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
}

TEST_F(FileNetLogObserverTest, BoundedLogWithPolledDataAndNoEntries) {
  auto observer = StartBounded(1000);
  // Polled data need not be a dictionary; a bare number is written as it is.
  Stop(observer.get(), std::make_unique<base::Value>(base::ValueFromInt(7)));
  const std::string contents = ReadFile(log_path_);
  EXPECT_TRUE(
      EndsWith(contents, ",\n\"events\": [\n],\n\"polledData\": 7\n}\n"))
      << contents;
  ExpectJsonToolAccepts(log_path_);
}

TEST_F(FileNetLogObserverTest, DestroyingWithoutStopAbandonsTheLog) {
  auto observer = StartBounded(1000);
  // More than 15 entries, so a flush has been posted and some entries are still queued when the
  // observer is destroyed.
  for (int i = 0; i < 20; ++i) AddEntry(i);
  base::ThreadPool::Get()->FlushForTesting();
  ASSERT_TRUE(base::PathExists(inprogress_dir_));
  observer.reset();
  // Unregistering happens in the destructor itself, whereas the directory is removed on the pool
  // and needs the flush that follows.
  EXPECT_FALSE(log_.IsCapturing());
  base::ThreadPool::Get()->FlushForTesting();
  EXPECT_FALSE(base::PathExists(inprogress_dir_));
  EXPECT_EQ(ReadFile(log_path_).rfind("Logging is in progress", 0), 0u);
}

TEST_F(FileNetLogObserverTest, UncreatableDirectoryLeavesAnEmptyOutput) {
  // A regular file where the directory's parent should be.
  ASSERT_TRUE(base::WriteFile(temp_dir_.GetPath().Append("blocker"), "x"));
  // Must be changed before StartBounded, which passes this path to the observer.
  inprogress_dir_ = temp_dir_.GetPath().Append("blocker").Append("dir");
  // Installed before the observer starts, because the directory is created, and fails, at the
  // start.
  ScopedLogCapture capture;
  auto observer = StartBounded(1000);
  AddEntry(0);
  // The callback has to arrive even though no file could be opened; otherwise this would wait
  // forever.
  Stop(observer.get());
  EXPECT_EQ(ReadFile(log_path_), "");

  // The failures are logged; their lines name fixed places.
  std::set<std::string> prefixes;
  for (const ScopedLogCapture::Line& line : capture.lines()) {
    if (line.message.starts_with("Failed creating directory: ")) {
      EXPECT_TRUE(line.prefix.ends_with(
          "WARNING:net/log/file_net_log_observer.cc:838] "))
          << line.prefix;
      prefixes.insert("directory");
    } else if (line.message.starts_with("Failed opening: ")) {
      EXPECT_TRUE(line.prefix.ends_with(
          "ERROR:net/log/file_net_log_observer.cc:62] "))
          << line.prefix;
      prefixes.insert("open");
    }
  }
  // A set ignores how often each failure was logged but requires both kinds.
  EXPECT_EQ(prefixes, (std::set<std::string>{"directory", "open"}));
}

}  // namespace
}  // namespace net
