#ifndef UI_GFX_X_X11_ATOM_CACHE_H_
#define UI_GFX_X_X11_ATOM_CACHE_H_

// X11AtomCache: atom names to the server's atoms for one connection. The
// names the client is known to need (kAtomsToCache) are interned in one
// pipelined batch when the cache is built; any other name is interned on its
// first lookup and remembered. Used on the connection's thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/gfx/x/xproto.h"

namespace x11 {

class X11Connection;

extern const char* const kAtomsToCache[];
extern const size_t kAtomsToCacheCount;

class X11AtomCache {
 public:
  explicit X11AtomCache(X11Connection* connection);
  ~X11AtomCache();
  X11AtomCache(const X11AtomCache&) = delete;
  X11AtomCache& operator=(const X11AtomCache&) = delete;

  // The atom of `name` (not null), 0 when the server gave no answer.
  Atom GetAtom(const char* name);

  size_t size() const { return atoms_.size(); }

 private:
  struct Entry {
    const char* name;
    Atom atom;
  };

  X11Connection* connection_;
  std::vector<Entry> atoms_;  // sorted by strcmp of the names
  std::vector<std::unique_ptr<std::string>> owned_names_;
};

}  // namespace x11

#endif  // UI_GFX_X_X11_ATOM_CACHE_H_
