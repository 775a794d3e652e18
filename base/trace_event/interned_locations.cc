/*
 * Turns code addresses into small ids and writes the record behind each id once per incremental
 * state. A location refers to a mapping, which refers to a build id and a path, so interning runs
 * down that chain and the records referred to are written first. The id tables and the module
 * cache both live in the IncrementalState, so they share one lifetime.
 */
#include "base/trace_event/interned_locations.h"

#include <memory>

namespace base::trace_event {

namespace f = interned_fields;

namespace {

// The key under which the module cache lives in the incremental state.
const char kModuleCacheKey = 0;

struct ModuleCacheData : IncrementalState::UserData {
  LoadedModuleCache cache;
};

// True for empty text. The cast matters where char is signed: byte 0xC3 would be -61 there and
// pass as ASCII.
bool IsPlainAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  }
  return true;
}

// Ids are counted per field, so the same text may have different ids as a build id and as a path.
uint64_t InternText(EventContext& context, uint32_t field,
                    std::string_view text) {
  InternTable<std::string>& table =
      context.incremental_state().TextTable(field);
  const std::string key(text);
  // Zero means "not in the table", so no entry may have zero as its id.
  if (uint64_t iid = table.Find(key))
    return iid;
  const uint64_t iid = table.Insert(key);
  ProtoWriter& interned = context.interned_data();
  const size_t entry = interned.BeginNested(field);
  interned.AppendVarInt(f::kIid, iid);
  interned.AppendString(f::kText, text);
  interned.EndNested(entry);
  return iid;
}

}  // namespace

LoadedModuleCache& ModuleCacheFor(IncrementalState& state) {
  // The address of the key identifies the entry, not its value. The cast holds because the key is
  // private to this file and only ModuleCacheData is stored under it.
  auto* data = static_cast<ModuleCacheData*>(state.GetUserData(&kModuleCacheKey));
  if (!data) {
    auto created = std::make_unique<ModuleCacheData>();
    data = created.get();
    state.SetUserData(&kModuleCacheKey, std::move(created));
  }
  return data->cache;
}

std::string ToMappingBuildId(std::string_view module_id) {
  // Longer ids are cut to 32 characters and shorter ones filled up, so every range below is within
  // bounds.
  std::string padded(module_id.substr(0, 32));
  padded.resize(32, '0');
  auto range = [&padded](size_t begin, size_t end) {
    return padded.substr(begin, end - begin);
  };
  return range(6, 8) + range(4, 6) + range(2, 4) + range(0, 2) +
         range(10, 12) + range(8, 10) + range(14, 16) + range(12, 14) +
         range(16, 32) + "0";
}

uint64_t InternMapping(EventContext& context,
                       const LoadedModuleCache::Module& module) {
  InternTable<uint64_t>& mappings =
      context.incremental_state().NumberTable(f::kMappings);
  // The module's address is its identity, so a module must stay at its address for as long as this
  // table is in use.
  const uint64_t key = reinterpret_cast<uintptr_t>(&module);
  if (uint64_t iid = mappings.Find(key))
    return iid;
  const uint64_t iid = mappings.Insert(key);
  const uint64_t build_id_iid =
      InternText(context, f::kBuildIds, ToMappingBuildId(module.GetId()));
  // A name with a non-ASCII byte is not written. All such modules get the same substitute text and
  // so share one path id.
  const std::string name = module.GetDebugBasename().value();
  const uint64_t path_iid = InternText(context, f::kMappingPaths,
                                       IsPlainAscii(name) ? name : "");
  ProtoWriter& interned = context.interned_data();
  // Opened only after both InternText calls, which write their own top-level records to the same
  // writer; opened earlier, it would enclose them.
  const size_t entry = interned.BeginNested(f::kMappings);
  interned.AppendVarInt(f::kIid, iid);
  interned.AppendVarInt(f::kMappingBuildId, build_id_iid);
  interned.AppendVarInt(f::kMappingPathIid, path_iid);
  interned.EndNested(entry);
  return iid;
}

InternedLocation InternUnsymbolizedLocation(EventContext& context,
                                            uintptr_t address) {
  IncrementalState& state = context.incremental_state();
  InternTable<uint64_t>& locations =
      state.NumberTable(f::kUnsymbolizedSourceLocations);
  // The module is looked up before the table, so an address counts as found only while a module
  // contains it, even if it was interned before.
  const LoadedModuleCache::Module* module =
      ModuleCacheFor(state).GetModuleForAddress(address);
  if (!module)
    return InternedLocation{0, false};
  if (uint64_t iid = locations.Find(address))
    return InternedLocation{iid, true};
  const uint64_t iid = locations.Insert(address);
  // Must come before BeginNested, since it may write mapping, build id and path records to the
  // same writer.
  const uint64_t mapping_iid = InternMapping(context, *module);
  ProtoWriter& interned = context.interned_data();
  const size_t entry = interned.BeginNested(f::kUnsymbolizedSourceLocations);
  interned.AppendVarInt(f::kIid, iid);
  interned.AppendVarInt(f::kLocationMappingIid, mapping_iid);
  // The offset is independent of where the module was loaded: address 0x10ff in a module based at
  // 0x1000 gives 0xff.
  interned.AppendVarInt(f::kLocationRelativePc,
                        address - module->GetBaseAddress());
  interned.EndNested(entry);
  return InternedLocation{iid, true};
}

}  // namespace base::trace_event
