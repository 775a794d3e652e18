// A scoped transaction: rolled back on destruction unless committed, and
// inert once its connection was closed, razed or poisoned.

#ifndef SQL_TRANSACTION_H_
#define SQL_TRANSACTION_H_

#include "base/memory/weak_handle.h"

namespace sql {

class Database;

class Transaction {
 public:
  explicit Transaction(Database* database);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] bool Begin();
  [[nodiscard]] bool Commit();

 private:
  base::WeakHandle<Database> database_;
  bool active_ = false;
};

}  // namespace sql

#endif  // SQL_TRANSACTION_H_
