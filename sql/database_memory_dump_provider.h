// Reports one connection's SQLite memory (page cache, schema, statements)
// to memory dumps. The dump thread reads under a lock that orders it
// against the connection going away.

#ifndef SQL_DATABASE_MEMORY_DUMP_PROVIDER_H_
#define SQL_DATABASE_MEMORY_DUMP_PROVIDER_H_

#include <string>

#include "base/synchronization/lock.h"
#include "base/trace_event/memory_dump_provider.h"

struct sqlite3;

namespace sql {

class DatabaseMemoryDumpProvider
    : public base::trace_event::MemoryDumpProvider {
 public:
  DatabaseMemoryDumpProvider(sqlite3* db, std::string name);
  ~DatabaseMemoryDumpProvider() override;

  // Called when the connection closes; later dumps report nothing.
  void ResetDatabase();

  [[nodiscard]] bool OnMemoryDump(const base::trace_event::MemoryDumpArgs& args,
                    base::trace_event::ProcessMemoryDump* pmd) override;

 private:
  base::Lock lock_;
  sqlite3* db_;  // Guarded by lock_.
  const std::string connection_name_;
};

}  // namespace sql

#endif  // SQL_DATABASE_MEMORY_DUMP_PROVIDER_H_
