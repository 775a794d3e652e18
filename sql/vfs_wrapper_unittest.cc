/*
 * Exercises the wrapper through SQLite's own structs: its registration, the method table it picks,
 * a failed open, the order of calls on close and the sync histogram. Tests first open a Database,
 * which registers the wrapper, and some then fetch it by name to call xOpen directly. Two of them
 * replace the wrapper's pAppData with a changed copy of a real layer for the length of one xOpen.
 * The wrapper's struct is shared by the whole process, so each puts the saved pointer back at
 * once.
 */
#include "sql/vfs_wrapper.h"

#include <sqlite3.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "sql/database.h"
#include "sql/test/test_helpers.h"

namespace sql {
namespace {

class VfsWrapperTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("vfs"));
    path_ = dir_.GetPath().value() + "/vfs.db";
  }
  base::ScopedTempDir dir_;
  std::string path_;
};

TEST_F(VfsWrapperTest, RegisteredOnceAsTheDefaultLayer) {
  Database first(DatabaseOptions(), "Vfs");
  Database second(DatabaseOptions(), "Vfs");
  ASSERT_TRUE(first.OpenInMemory());
  ASSERT_TRUE(second.Open(path_));
  sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->zName, "VFSWrapper");
  EXPECT_EQ(found->iVersion, 3);
  // Two pointers of 8 bytes each, not the size of the wrapped layer's file.
  EXPECT_EQ(found->szOsFile, 16);
  EXPECT_EQ(found->xDlOpen, nullptr);
  EXPECT_EQ(found->xCurrentTime, nullptr);
  // Registering again finds the layer and keeps it.
  EnsureVfsWrapper();
  EXPECT_EQ(sqlite3_vfs_find(nullptr), found);
  int count = 0;
  for (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs; vfs = vfs->pNext)
    count += std::string(vfs->zName) == "VFSWrapper";
  EXPECT_EQ(count, 1);
}

// A file opened through the layer gets the method table of the wrapped
// file's version: the platform's files are version 3, the test layer's 1.
TEST_F(VfsWrapperTest, MethodTableFollowsTheWrappedVersion) {
  Database db(DatabaseOptions(), "Vfs");
  ASSERT_TRUE(db.Open(path_));
  sqlite3_file* file = db.GetSqlite3File();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->pMethods->iVersion, 3);
  EXPECT_NE(file->pMethods->xShmMap, nullptr);
  EXPECT_NE(file->pMethods->xFetch, nullptr);

  // Open a file of the wrapper whose wrapped layer's files are version 1.
  sqlite3_vfs* wrapper = sqlite3_vfs_find("VFSWrapper");
  sqlite3_vfs* v1 = nullptr;
  for (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs; vfs = vfs->pNext) {
    if (std::string(vfs->zName) == "unix-none") v1 = vfs;
  }
  ASSERT_NE(v1, nullptr);
  // unix-none files carry full tables too; so check the table choice with
  // a wrapped layer whose files are version 1: swap pAppData briefly.
  void* saved = wrapper->pAppData;
  // A copy, so the registered unix-none layer itself stays unchanged.
  sqlite3_vfs fake = *v1;
  struct Version1Open {
    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file,
                    int flags, int* out) {
      // The copy's pAppData was replaced to lead here, so the real layer is called with its own
      // struct and finds its own pAppData.
      sqlite3_vfs* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
      int result = real->xOpen(real, name, file, flags, out);
      if (result == SQLITE_OK) {
        // Static because the file keeps pointing at the table after Open returns. Only iVersion
        // changes: the later method pointers are still set, which shows that the wrapper goes by
        // the version and not by null slots.
        static sqlite3_io_methods methods;
        methods = *file->pMethods;
        methods.iVersion = 1;
        file->pMethods = &methods;
      }
      return result;
    }
  };
  fake.pAppData = v1;
  fake.xOpen = &Version1Open::Open;
  wrapper->pAppData = &fake;
  std::vector<char> storage(wrapper->szOsFile);
  auto* opened = reinterpret_cast<sqlite3_file*>(storage.data());
  int out = 0;
  std::string other = path_ + ".v1";
  int result = wrapper->xOpen(
      wrapper, other.c_str(), opened,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &out);
  // Comes before the ASSERT, which could return early and leave the wrapper pointing at the local
  // copy.
  wrapper->pAppData = saved;
  ASSERT_EQ(result, SQLITE_OK);
  EXPECT_EQ(opened->pMethods->iVersion, 1);
  EXPECT_EQ(opened->pMethods->xShmMap, nullptr);
  EXPECT_EQ(opened->pMethods->xFetch, nullptr);
  EXPECT_EQ(opened->pMethods->xClose(opened), SQLITE_OK);
}

TEST_F(VfsWrapperTest, FailedOpenLeavesTheFileUntouched) {
  Database db(DatabaseOptions(), "Vfs");
  ASSERT_TRUE(db.OpenInMemory());
  sqlite3_vfs* wrapper = sqlite3_vfs_find("VFSWrapper");
  // Zero-filled, so a null pMethods afterwards means that Open did not set the field.
  std::vector<char> storage(wrapper->szOsFile, 0);
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  std::string missing = dir_.GetPath().value() + "/no/such/dir/x.db";
  int out = 0;
  // Taken after the database is open, so that only the failed xOpen can change the figure.
  const sqlite3_int64 memory_before = sqlite3_memory_used();
  EXPECT_NE(wrapper->xOpen(wrapper, missing.c_str(), file,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, &out),
            SQLITE_OK);
  EXPECT_EQ(file->pMethods, nullptr);
  // The wrapped file object was given back.
  EXPECT_EQ(sqlite3_memory_used(), memory_before);
}

// The wrapped layer's files note the order of unlock and close calls.
struct CallRecorder {
  static std::vector<std::string>& calls() {
    static std::vector<std::string> recorded;
    return recorded;
  }
  // The method table of the file last opened here, kept so that Unlock and Close can forward to
  // the code they replace.
  static const sqlite3_io_methods*& real() {
    static const sqlite3_io_methods* methods = nullptr;
    return methods;
  }
  static int Unlock(sqlite3_file* file, int level) {
    calls().push_back("unlock " + std::to_string(level));
    return real()->xUnlock(file, level);
  }
  static int Close(sqlite3_file* file) {
    calls().push_back("close");
    return real()->xClose(file);
  }
  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file,
                  int flags, int* out) {
    sqlite3_vfs* platform = static_cast<sqlite3_vfs*>(vfs->pAppData);
    int result = platform->xOpen(platform, name, file, flags, out);
    if (result == SQLITE_OK) {
      static sqlite3_io_methods methods;
      // Saved before pMethods is replaced; otherwise real() would name the recorder's own table
      // and Unlock would call itself.
      real() = file->pMethods;
      methods = *file->pMethods;
      methods.xUnlock = &CallRecorder::Unlock;
      methods.xClose = &CallRecorder::Close;
      file->pMethods = &methods;
    }
    return result;
  }
};

TEST_F(VfsWrapperTest, ClosingAFileReleasesItsLockFirst) {
  Database db(DatabaseOptions(), "Vfs");
  ASSERT_TRUE(db.OpenInMemory());
  sqlite3_vfs* wrapper = sqlite3_vfs_find("VFSWrapper");
  void* saved = wrapper->pAppData;
  sqlite3_vfs recording = *static_cast<sqlite3_vfs*>(saved);
  // The copy leads back to the real layer, which CallRecorder::Open needs for the actual open.
  recording.pAppData = saved;
  recording.xOpen = &CallRecorder::Open;
  wrapper->pAppData = &recording;
  std::vector<char> storage(wrapper->szOsFile, 0);
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  int out = 0;
  std::string locked = path_ + ".locked";
  int result = wrapper->xOpen(
      wrapper, locked.c_str(), file,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &out);
  wrapper->pAppData = saved;
  ASSERT_EQ(result, SQLITE_OK);
  ASSERT_EQ(file->pMethods->xLock(file, SQLITE_LOCK_SHARED), SQLITE_OK);
  ASSERT_EQ(file->pMethods->xLock(file, SQLITE_LOCK_RESERVED), SQLITE_OK);
  // Drops anything noted so far, so that only the calls made by xClose are compared.
  CallRecorder::calls().clear();
  EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
  // Level 0 is SQLITE_LOCK_NONE, which the wrapper asks for before it closes.
  EXPECT_EQ(CallRecorder::calls(),
            (std::vector<std::string>{"unlock 0", "close"}));
  EXPECT_EQ(file->pMethods, nullptr);
}

TEST_F(VfsWrapperTest, SyncsAreTimed) {
  const char* histogram = "Sql.vfs.SyncTime";
  // The histogram is shared by the whole process and earlier tests may have added samples, so only
  // growth is checked. Creating a table in a file on disk makes SQLite sync at least once.
  int64_t before = test::HistogramTotal(histogram);
  Database db(DatabaseOptions(), "Vfs");
  ASSERT_TRUE(db.Open(path_));
  ASSERT_TRUE(db.Execute("CREATE TABLE t(a)"));
  EXPECT_GT(test::HistogramTotal(histogram), before);
}

}  // namespace
}  // namespace sql
