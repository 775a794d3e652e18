/*
 * Answers a detailed memory dump with one allocator dump for the connection, filled with the byte
 * counts sqlite3_db_status gives. The handle is borrowed, so ResetDatabase has to come before the
 * handle is closed; the shared lock makes that call wait until a reading in progress has ended.
 */
#include "sql/database_memory_dump_provider.h"

#include <inttypes.h>
#include <sqlite3.h>

#include <cstdio>

#include "base/trace_event/memory_allocator_dump.h"
#include "base/trace_event/process_memory_dump.h"

namespace sql {

DatabaseMemoryDumpProvider::DatabaseMemoryDumpProvider(sqlite3* db,
                                                       std::string name)
    : db_(db), connection_name_(std::move(name)) {}

DatabaseMemoryDumpProvider::~DatabaseMemoryDumpProvider() = default;

void DatabaseMemoryDumpProvider::ResetDatabase() {
  base::AutoLock hold(lock_);
  db_ = nullptr;
}

bool DatabaseMemoryDumpProvider::OnMemoryDump(
    const base::trace_event::MemoryDumpArgs& args,
    base::trace_event::ProcessMemoryDump* pmd) {
  // A light dump counts as success but adds no entry, and it never takes the lock.
  if (args.level_of_detail == base::trace_event::MemoryDumpLevelOfDetail::kLight)
    return true;
  int cache = 0, schema = 0, statements = 0, high = 0;
  {
    base::AutoLock hold(lock_);
    if (!db_) return false;
    sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_USED, &cache, &high, 0);
    sqlite3_db_status(db_, SQLITE_DBSTATUS_SCHEMA_USED, &schema, &high, 0);
    sqlite3_db_status(db_, SQLITE_DBSTATUS_STMT_USED, &statements, &high, 0);
  }
  // The object's address keeps connections with equal tags apart. A name over 255 characters is
  // cut, never written past the buffer.
  char name[256];
  std::snprintf(name, sizeof(name), "sqlite/%s_connection/0x%" PRIXPTR,
                connection_name_.empty() ? "Unknown" : connection_name_.c_str(),
                reinterpret_cast<uintptr_t>(this));
  auto* dump = pmd->CreateAllocatorDump(name);
  dump->AddScalar("size", "bytes",
                  static_cast<uint32_t>(cache + schema + statements));
  dump->AddScalar("cache_size", "bytes", static_cast<uint64_t>(cache));
  dump->AddScalar("schema_size", "bytes", static_cast<uint64_t>(schema));
  dump->AddScalar("statement_size", "bytes", static_cast<uint64_t>(statements));
  return true;
}

}  // namespace sql
