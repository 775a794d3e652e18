// An SQLite file-system layer in front of the default one. It passes every
// call through, times each sync for a histogram and releases a file's lock
// before closing it. Registered once per process as the default layer.

#ifndef SQL_VFS_WRAPPER_H_
#define SQL_VFS_WRAPPER_H_

namespace sql {

inline constexpr char kVfsWrapperName[] = "VFSWrapper";

// Registers the layer unless it already is. Callers hold the SQLite
// initialisation lock.
void EnsureVfsWrapper();

}  // namespace sql

#endif  // SQL_VFS_WRAPPER_H_
