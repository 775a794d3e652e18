#include "base/debug/stack_trace_symbolizer.h"

#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/debug/dwarf_line.h"
#include "base/debug/elf_file.h"
#include "base/debug/elf_symbols.h"

namespace base {

namespace {

std::atomic<size_t> g_kept_modules{0};

// What tells one loaded file apart from another: a file replaced on disk
// and loaded again at the same address is a different module.
struct ModuleKey {
  std::string path;
  uintptr_t load_bias = 0;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};

  bool operator==(const ModuleKey& other) const {
    return path == other.path && load_bias == other.load_bias &&
           device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

// An executable segment: run-time addresses [begin, end).
struct CodeRange {
  uintptr_t begin;
  uintptr_t end;
};

// The tables of one module's file, which stays mapped while they are used.
struct ModuleTables {
  ModuleTables() { g_kept_modules.fetch_add(1, std::memory_order_relaxed); }
  ~ModuleTables() { g_kept_modules.fetch_sub(1, std::memory_order_relaxed); }

  ElfFile file;
  std::unique_ptr<ElfSymbolIndex> symbols;
  std::unique_ptr<DwarfLineIndex> lines;
};

class Module {
 public:
  Module(ModuleKey key, std::vector<CodeRange> code)
      : key_(std::move(key)), code_(std::move(code)) {}

  const ModuleKey& key() const { return key_; }

  bool Contains(uintptr_t address) const {
    for (const CodeRange& range : code_) {
      if (address >= range.begin && address < range.end) return true;
    }
    return false;
  }

  // Read on the first call; null when the file cannot be read.
  const ModuleTables* Tables() const {
    std::call_once(once_, [this] {
      auto tables = std::make_unique<ModuleTables>();
      struct stat status;
      if (!tables->file.OpenMapped(key_.path.c_str(), &status)) return;
      tables->symbols = std::make_unique<ElfSymbolIndex>(tables->file);
      tables->lines = std::make_unique<DwarfLineIndex>(tables->file);
      tables_ = std::move(tables);
    });
    return tables_.get();
  }

 private:
  const ModuleKey key_;
  const std::vector<CodeRange> code_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<ModuleTables> tables_;
};

// The dynamic loader counts the objects it has loaded and unloaded; while
// both counts stay, so does the set of loaded modules.
struct LoadCounts {
  unsigned long long adds = 0;
  unsigned long long subs = 0;
  bool operator==(const LoadCounts&) const = default;
};

int ReadLoadCounts(dl_phdr_info* info, size_t, void* data) {
  *static_cast<LoadCounts*>(data) = {info->dlpi_adds, info->dlpi_subs};
  return 1;  // The counts are the same on every object.
}

LoadCounts CurrentLoadCounts() {
  LoadCounts counts;
  dl_iterate_phdr(&ReadLoadCounts, &counts);
  return counts;
}

struct LoadedObject {
  std::string path;
  uintptr_t load_bias;
  std::vector<CodeRange> code;
};

struct LoadedObjects {
  LoadCounts counts;
  std::vector<LoadedObject> objects;
};

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length))
                    : std::string();
}

int AddLoadedObject(dl_phdr_info* info, size_t, void* data) {
  auto* loaded = static_cast<LoadedObjects*>(data);
  loaded->counts = {info->dlpi_adds, info->dlpi_subs};
  // The executable has no name here. Objects without a file (the vDSO) or
  // named relative to some directory are left to the lookups that read
  // the process's mappings.
  const char* name = info->dlpi_name;
  std::string path = name && *name ? std::string(name) : ExecutablePath();
  if (path.empty() || path[0] != '/') return 0;
  LoadedObject object{std::move(path), info->dlpi_addr, {}};
  for (size_t i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    object.code.push_back({begin, begin + segment.p_memsz});
  }
  if (!object.code.empty()) loaded->objects.push_back(std::move(object));
  return 0;
}

ModuleKey KeyOf(const LoadedObject& object) {
  ModuleKey key{object.path, object.load_bias};
  struct stat status;
  if (stat(object.path.c_str(), &status) == 0) {
    key.device = status.st_dev;
    key.inode = status.st_ino;
    key.modified = status.st_mtim;
  }
  return key;
}

}  // namespace

struct LoadedModuleTables::ModuleList {
  LoadCounts counts;
  std::vector<std::shared_ptr<const Module>> modules;

  const Module* ModuleFor(uintptr_t address) const {
    for (const auto& module : modules) {
      if (module->Contains(address)) return module.get();
    }
    return nullptr;
  }
};

namespace {

// The process-wide list, replaced when the loader's counts change.
class ModuleRegistry {
 public:
  using ModuleList = LoadedModuleTables::ModuleList;

  std::shared_ptr<const ModuleList> Current() {
    const LoadCounts counts = CurrentLoadCounts();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (list_ && list_->counts == counts) return list_;
    }
    // The loader's lock is taken outside ours, so that the two are never
    // taken in the other order.
    LoadedObjects loaded;
    dl_iterate_phdr(&AddLoadedObject, &loaded);
    std::vector<ModuleKey> keys;
    for (const LoadedObject& object : loaded.objects)
      keys.push_back(KeyOf(object));

    auto fresh = std::make_shared<ModuleList>();
    fresh->counts = loaded.counts;
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < keys.size(); ++i) {
      std::shared_ptr<const Module> module = Find(keys[i]);
      if (!module) {
        module = std::make_shared<const Module>(
            std::move(keys[i]), std::move(loaded.objects[i].code));
      }
      fresh->modules.push_back(std::move(module));
    }
    // Modules no longer loaded go with the old list.
    list_ = fresh;
    return fresh;
  }

 private:
  std::shared_ptr<const Module> Find(const ModuleKey& key) const {
    if (!list_) return nullptr;
    for (const auto& module : list_->modules) {
      if (module->key() == key) return module;
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::shared_ptr<const ModuleList> list_;  // Guarded by `mutex_`.
};

ModuleRegistry& Registry() {
  // Never destroyed: threads may still print traces while the process exits.
  static ModuleRegistry* const registry = new ModuleRegistry();
  return *registry;
}

}  // namespace

LoadedModuleTables::LoadedModuleTables(
    std::shared_ptr<const ModuleList> modules)
    : modules_(std::move(modules)) {}
LoadedModuleTables::LoadedModuleTables(const LoadedModuleTables&) = default;
LoadedModuleTables& LoadedModuleTables::operator=(const LoadedModuleTables&) =
    default;
LoadedModuleTables::~LoadedModuleTables() = default;

LoadedModuleTables LoadedModuleTables::Current() {
  return LoadedModuleTables(Registry().Current());
}

bool LoadedModuleTables::Symbolize(uintptr_t address, char* out,
                                   size_t out_size) const {
  const Module* module = modules_->ModuleFor(address);
  const ModuleTables* tables = module ? module->Tables() : nullptr;
  if (!tables) return SymbolizeAddress(address, out, out_size);
  return tables->symbols->Symbolize(address - module->key().load_bias, out,
                                    out_size);
}

bool LoadedModuleTables::SourceLine(uintptr_t address, char* out,
                                    size_t out_size) const {
  const Module* module = modules_->ModuleFor(address);
  const ModuleTables* tables = module ? module->Tables() : nullptr;
  if (!tables) {
    uint64_t unit;
    GetDwarfCompileUnitOffsets(&address, &unit, 1);
    return GetDwarfSourceLineNumber(address, unit, out, out_size);
  }
  const uint64_t file_address = address - module->key().load_bias;
  return tables->lines->SourceLine(
      file_address, tables->lines->CompileUnitOffset(file_address), out,
      out_size);
}

size_t LoadedModuleTables::KeptModuleCount() {
  return g_kept_modules.load(std::memory_order_relaxed);
}

}  // namespace base
