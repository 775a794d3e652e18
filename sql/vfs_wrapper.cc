/*
 * Puts a sqlite3_vfs in front of the default one and forwards calls to it. EnsureVfsWrapper stores
 * the default layer in pAppData, which Wrapped reads back for each layer-level call. Open creates
 * a second file object for the wrapped layer and hangs it on the VfsFile that SQLite allocated;
 * the file methods reach it through WrappedFile until Close frees it. Sync and Close do extra
 * work, while the other file methods hand their arguments and result straight through.
 */
#include "sql/vfs_wrapper.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/check.h"
#include "base/metrics/histogram.h"
#include "base/time/time.h"

namespace sql {
namespace {

// What SQLite sees as its sqlite3_file. The real file object is a separate allocation because its
// size, the wrapped layer's szOsFile, is known only at run time.
struct VfsFile {
  const sqlite3_io_methods* methods;  // Must be first: SQLite reads it.
  sqlite3_file* wrapped;
};
static_assert(sizeof(VfsFile) == 16);

sqlite3_vfs* Wrapped(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

sqlite3_file* WrappedFile(sqlite3_file* file) {
  return reinterpret_cast<VfsFile*>(file)->wrapped;
}

// Frees the wrapped object whatever xClose returns, and reports only that result; the result of
// the unlock is dropped. Clearing methods marks the file as closed for SQLite.
int Close(sqlite3_file* file) {
  VfsFile* vfs_file = reinterpret_cast<VfsFile*>(file);
  sqlite3_file* wrapped = vfs_file->wrapped;
  // A lock still held would outlive the descriptor otherwise.
  wrapped->pMethods->xUnlock(wrapped, SQLITE_LOCK_NONE);
  int result = wrapped->pMethods->xClose(wrapped);
  sqlite3_free(wrapped);
  vfs_file->wrapped = nullptr;
  vfs_file->methods = nullptr;
  return result;
}

int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xRead(w, buffer, amount, offset);
}
int Write(sqlite3_file* f, const void* buffer, int amount,
          sqlite3_int64 offset) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xWrite(w, buffer, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xTruncate(w, size);
}
// Times failed syncs as well as successful ones. The histogram is looked up on the first call and
// the pointer kept for later ones.
int Sync(sqlite3_file* f, int flags) {
  static base::HistogramBase* const histogram =
      base::Histogram::FactoryGetForTimes(
          "Sql.vfs.SyncTime", base::TimeDelta::FromMilliseconds(1),
          base::TimeDelta::FromSeconds(10), 50, 0);
  sqlite3_file* w = WrappedFile(f);
  base::MonotonicTime start = base::MonotonicNow();
  int result = w->pMethods->xSync(w, flags);
  // Whole milliseconds, rounded down: 1999 microseconds count as 1.
  int64_t ms = (base::MonotonicNow() - start).InMicroseconds() / 1000;
  // The sample is passed as 32 bits, so the value is capped before the cast could change it.
  histogram->Add(static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX)));
  return result;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xFileSize(w, size);
}
int Lock(sqlite3_file* f, int level) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xLock(w, level);
}
int Unlock(sqlite3_file* f, int level) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xUnlock(w, level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xCheckReservedLock(w, out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xFileControl(w, op, arg);
}
int SectorSize(sqlite3_file* f) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xSectorSize(w);
}
int DeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xDeviceCharacteristics(w);
}
int ShmMap(sqlite3_file* f, int region, int size, int extend,
           void volatile** out) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xShmMap(w, region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xShmLock(w, offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
  sqlite3_file* w = WrappedFile(f);
  w->pMethods->xShmBarrier(w);
}
int ShmUnmap(sqlite3_file* f, int delete_flag) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xShmUnmap(w, delete_flag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xFetch(w, offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* pointer) {
  sqlite3_file* w = WrappedFile(f);
  return w->pMethods->xUnfetch(w, offset, pointer);
}

// One table per io-methods version. SQLite looks at iVersion before it uses the shared-memory
// methods (2 and up) or the fetch methods (3 and up), so the slots a version lacks stay null.
constexpr sqlite3_io_methods kMethodsV1 = {
    1,        Close,  Read, Write,      Truncate,   Sync,
    FileSize, Lock,   Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr};
constexpr sqlite3_io_methods kMethodsV2 = {
    2,        Close,  Read, Write,      Truncate,   Sync,
    FileSize, Lock,   Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr,
    nullptr};
constexpr sqlite3_io_methods kMethodsV3 = {
    3,        Close,  Read, Write,      Truncate,   Sync,
    FileSize, Lock,   Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch,
    Unfetch};

// SQLite passes in szOsFile bytes for file, enough for a VfsFile only. On failure nothing is
// written to file and the wrapped object is freed.
int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
         int* out_flags) {
  sqlite3_vfs* wrapped_vfs = Wrapped(vfs);
  sqlite3_file* wrapped =
      static_cast<sqlite3_file*>(sqlite3_malloc(wrapped_vfs->szOsFile));
  if (!wrapped) return SQLITE_NOMEM;
  std::memset(wrapped, 0, wrapped_vfs->szOsFile);
  int result = wrapped_vfs->xOpen(wrapped_vfs, name, wrapped, flags, out_flags);
  if (result != SQLITE_OK) {
    sqlite3_free(wrapped);
    return result;
  }
  VfsFile* vfs_file = reinterpret_cast<VfsFile*>(file);
  vfs_file->wrapped = wrapped;
  // Chooses the table by the opened file rather than by the layer, so that SQLite is not offered
  // methods beyond the wrapped file's version. Version 2 gives kMethodsV2, with shared memory but
  // no fetch; versions above 3 are offered as 3.
  switch (wrapped->pMethods->iVersion) {
    case 1:
      vfs_file->methods = &kMethodsV1;
      break;
    case 2:
      vfs_file->methods = &kMethodsV2;
      break;
    default:
      vfs_file->methods = &kMethodsV3;
      break;
  }
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return Wrapped(vfs)->xDelete(Wrapped(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Wrapped(vfs)->xAccess(Wrapped(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Wrapped(vfs)->xFullPathname(Wrapped(vfs), name, size, out);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return Wrapped(vfs)->xRandomness(Wrapped(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
  return Wrapped(vfs)->xSleep(Wrapped(vfs), microseconds);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Wrapped(vfs)->xGetLastError(Wrapped(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Wrapped(vfs)->xCurrentTimeInt64(Wrapped(vfs), out);
}

}  // namespace

void EnsureVfsWrapper() {
  // A second pass would find the wrapper as the default layer and try to wrap it again.
  if (sqlite3_vfs_find(kVfsWrapperName)) return;
  sqlite3_vfs* wrapped = sqlite3_vfs_find(nullptr);
  CHECK(wrapped);
  // Only a default layer with one of these names is wrapped; any other stops the process.
  std::string_view name(wrapped->zName);
  CHECK(name == "unix" || name == "win32" || name == "unix-none" ||
        name == "storage_service");
  auto* vfs = static_cast<sqlite3_vfs*>(sqlite3_malloc(sizeof(sqlite3_vfs)));
  CHECK(vfs);
  // Slots not set below stay null, among them xDlOpen and xCurrentTime. SQLite takes the time from
  // xCurrentTimeInt64 instead, which it reads only when iVersion is at least 2.
  std::memset(vfs, 0, sizeof(*vfs));
  vfs->iVersion = 3;
  vfs->szOsFile = sizeof(VfsFile);
  vfs->mxPathname = wrapped->mxPathname;
  vfs->zName = kVfsWrapperName;
  vfs->pAppData = wrapped;
  vfs->xOpen = Open;
  vfs->xDelete = Delete;
  vfs->xAccess = Access;
  vfs->xFullPathname = FullPathname;
  vfs->xRandomness = Randomness;
  vfs->xSleep = Sleep;
  vfs->xGetLastError = GetLastError;
  vfs->xCurrentTimeInt64 = CurrentTimeInt64;
  // The 1 makes this the default layer. SQLite keeps the pointer once registration succeeds, so
  // the struct is freed only on failure.
  if (sqlite3_vfs_register(vfs, 1) != SQLITE_OK) sqlite3_free(vfs);
}

}  // namespace sql
