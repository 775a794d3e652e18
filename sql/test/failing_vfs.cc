/*
 * Wraps SQLite's "unix" layer in one that can fail chosen reads, writes and syncs. Open pairs a
 * real file with a TestFile, and SQLite then calls the functions in kMethods, which pass the work
 * on to the real file. Read, Write and Sync first ask ShouldFail, which counts the call and
 * compares it with the plan for that operation. The plans are global, so they apply to all files
 * opened through the layer, and ResetFailingVfs must run before the layer is used.
 */
#include "sql/test/failing_vfs.h"

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstring>

#include "base/check.h"

namespace sql::test {
namespace {

// `fail_at` is an absolute position in `count`, not a distance from now.
struct Plan {
  std::atomic<int64_t> count{0};
  std::atomic<int64_t> fail_at{0};  // 0: never.
  std::atomic<bool> sticky{false};
};
// Indexed by the value of FileOp, so a new operation needs another element.
std::array<Plan, 3> g_plans;

// Counts the call even when no failure is planned. With fail_at 7, call 6 passes and call 7 fails;
// call 8 fails too if the plan is sticky.
bool ShouldFail(FileOp op) {
  Plan& plan = g_plans[static_cast<int>(op)];
  int64_t n = ++plan.count;
  int64_t at = plan.fail_at.load();
  if (at == 0) return false;
  return n == at || (plan.sticky.load() && n > at);
}

// SQLite handles this object as an sqlite3_file, whose one member is the method table pointer, so
// `methods` must stay first.
struct TestFile {
  const sqlite3_io_methods* methods;
  sqlite3_file* real;
};

sqlite3_vfs* Real() { return sqlite3_vfs_find("unix"); }
sqlite3_file* RealFile(sqlite3_file* f) {
  return reinterpret_cast<TestFile*>(f)->real;
}

// Frees the memory allocated in Open, whatever the real close returns.
int Close(sqlite3_file* f) {
  sqlite3_file* real = RealFile(f);
  int result = real->pMethods->xClose(real);
  sqlite3_free(real);
  return result;
}
int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  if (ShouldFail(FileOp::kRead)) return SQLITE_IOERR_READ;
  sqlite3_file* real = RealFile(f);
  return real->pMethods->xRead(real, buffer, amount, offset);
}
// A planned failure returns before the real write, so the file keeps its old contents.
int Write(sqlite3_file* f, const void* buffer, int amount,
          sqlite3_int64 offset) {
  if (ShouldFail(FileOp::kWrite)) return SQLITE_IOERR_WRITE;
  sqlite3_file* real = RealFile(f);
  return real->pMethods->xWrite(real, buffer, amount, offset);
}
int Sync(sqlite3_file* f, int flags) {
  if (ShouldFail(FileOp::kSync)) return SQLITE_IOERR_FSYNC;
  sqlite3_file* real = RealFile(f);
  return real->pMethods->xSync(real, flags);
}
// `call` is expanded where `real` is in scope. These operations are neither counted nor made to
// fail.
#define FORWARD(name, signature, call)           \
  int name signature {                           \
    sqlite3_file* real = RealFile(f);            \
    return real->pMethods->call;                 \
  }
FORWARD(Truncate, (sqlite3_file * f, sqlite3_int64 size), xTruncate(real, size))
FORWARD(FileSize, (sqlite3_file * f, sqlite3_int64* size), xFileSize(real, size))
FORWARD(Lock, (sqlite3_file * f, int level), xLock(real, level))
FORWARD(Unlock, (sqlite3_file * f, int level), xUnlock(real, level))
FORWARD(CheckReservedLock, (sqlite3_file * f, int* out),
        xCheckReservedLock(real, out))
FORWARD(FileControl, (sqlite3_file * f, int op, void* arg),
        xFileControl(real, op, arg))
FORWARD(SectorSize, (sqlite3_file * f), xSectorSize(real))
FORWARD(DeviceCharacteristics, (sqlite3_file * f), xDeviceCharacteristics(real))
#undef FORWARD

// Version 1: no shared memory, so WAL databases stay out of this layer.
constexpr sqlite3_io_methods kMethods = {
    1,        Close, Read,   Write,  Truncate,          Sync,
    FileSize, Lock,  Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags,
         int* out_flags) {
  sqlite3_vfs* real_vfs = Real();
  // SQLite allocates room for the TestFile alone, so the real layer's larger object needs memory
  // of its own.
  auto* real = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs->szOsFile));
  if (!real) return SQLITE_NOMEM;
  std::memset(real, 0, real_vfs->szOsFile);
  int result = real_vfs->xOpen(real_vfs, name, real, flags, out_flags);
  if (result != SQLITE_OK) {
    sqlite3_free(real);
    return result;
  }
  auto* test_file = reinterpret_cast<TestFile*>(file);
  test_file->real = real;
  test_file->methods = &kMethods;
  return SQLITE_OK;
}
// This and the functions below hand Real() to the real layer in place of the wrapper, since its
// functions expect their own sqlite3_vfs.
int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return Real()->xDelete(Real(), name, sync_dir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return Real()->xAccess(Real(), name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return Real()->xFullPathname(Real(), name, size, out);
}
int Randomness(sqlite3_vfs*, int size, char* out) {
  return Real()->xRandomness(Real(), size, out);
}
int Sleep(sqlite3_vfs*, int microseconds) {
  return Real()->xSleep(Real(), microseconds);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return Real()->xCurrentTimeInt64(Real(), out);
}
int GetLastError(sqlite3_vfs*, int size, char* out) {
  return Real()->xGetLastError(Real(), size, out);
}

sqlite3_vfs* MakeVfs() {
  // Static because SQLite keeps the pointer after registration. Filling it again would wipe the
  // list link SQLite stores in it, so ResetFailingVfs calls this only while the name is
  // unregistered.
  static sqlite3_vfs vfs;
  std::memset(&vfs, 0, sizeof(vfs));
  // From version 2 on, SQLite uses xCurrentTimeInt64.
  vfs.iVersion = 2;
  vfs.szOsFile = sizeof(TestFile);
  vfs.mxPathname = Real()->mxPathname;
  vfs.zName = kFailingVfsName;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xGetLastError = GetLastError;
  vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  return &vfs;
}

}  // namespace

void ResetFailingVfs() {
  sqlite3_initialize();
  if (!sqlite3_vfs_find(kFailingVfsName)) {
    CHECK_EQ(sqlite3_vfs_register(MakeVfs(), 0), SQLITE_OK);
  }
  for (Plan& plan : g_plans) {
    plan.count = 0;
    plan.fail_at = 0;
    plan.sticky = false;
  }
}

// `n` counts from the present: after 5 reads, n = 2 sets fail_at to 7. It must be at least 1, as a
// fail_at of 0 means no failure. A new call replaces the operation's earlier plan.
void FailNthFileOp(FileOp op, int n, bool sticky) {
  CHECK_GE(n, 1);
  Plan& plan = g_plans[static_cast<int>(op)];
  // Set before fail_at, so an operation on another thread that sees the new position also sees the
  // matching sticky value.
  plan.sticky = sticky;
  plan.fail_at = plan.count.load() + n;
}

ScopedFailingVfsAsDefault::ScopedFailingVfsAsDefault() {
  // Registers the layer without making it the default, so the lookup of previous_ still finds the
  // former default.
  ResetFailingVfs();
  previous_ = sqlite3_vfs_find(nullptr);
  CHECK_EQ(sqlite3_vfs_register(sqlite3_vfs_find(kFailingVfsName), 1),
           SQLITE_OK);
}

// Restores the former default; the layer stays registered under its name, with its plans and
// counts cleared.
ScopedFailingVfsAsDefault::~ScopedFailingVfsAsDefault() {
  CHECK_EQ(sqlite3_vfs_register(previous_, 1), SQLITE_OK);
  ResetFailingVfs();
}

int64_t FileOpCount(FileOp op) {
  return g_plans[static_cast<int>(op)].count.load();
}

}  // namespace sql::test
