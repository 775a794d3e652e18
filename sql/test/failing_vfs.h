// Tests only: an SQLite file-system layer named "FailingTestVFS" that
// passes everything to the platform layer except the operations it was
// told to fail: the n-th read, write or sync from now (and, when sticky,
// every one after it). Open a Database with vfs_name = kFailingVfsName.

#ifndef SQL_TEST_FAILING_VFS_H_
#define SQL_TEST_FAILING_VFS_H_

#include <cstdint>

struct sqlite3_vfs;

namespace sql::test {

inline constexpr char kFailingVfsName[] = "FailingTestVFS";

enum class FileOp { kRead = 0, kWrite = 1, kSync = 2 };

// Registers the layer (once) and clears every planned failure.
void ResetFailingVfs();

// The `n`-th `op` from now (1 = the next one) fails; when `sticky`, so does
// every later one until the next reset.
void FailNthFileOp(FileOp op, int n, bool sticky = false);

// While it lives, connections opened without a layer name go through the
// failing layer (and so do the raze's in-memory helpers, which touch no
// file).
class ScopedFailingVfsAsDefault {
 public:
  ScopedFailingVfsAsDefault();
  ScopedFailingVfsAsDefault(const ScopedFailingVfsAsDefault&) = delete;
  ScopedFailingVfsAsDefault& operator=(const ScopedFailingVfsAsDefault&) =
      delete;
  ~ScopedFailingVfsAsDefault();

 private:
  sqlite3_vfs* previous_;
};

// How many `op` calls the layer saw since the last reset.
int64_t FileOpCount(FileOp op);

}  // namespace sql::test

#endif  // SQL_TEST_FAILING_VFS_H_
